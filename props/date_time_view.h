// The combined view of a record layout, in which each date-time group (an 8-byte string,
// a group declared over it, a date and a time) counts as one field. The table of the
// groups' start positions (dateTimeStarts of the control block) is built at the first
// mapping and kept for the control block's life; requests for one control block must not
// run on two threads at once.
#pragma once

#include <cstdint>

#include "base/records.h"

// Whether the four layout positions from 0-based position p form a date-time group.
bool IsDateTimeGroup(const Drv_FCB* block, uint32_t p);
// Builds block->dateTimeStarts when absent (present but empty without groups). Answers false
// when memory is refused; the table then stays absent and mappings answer their argument.
bool buildDateTimeStarts(Drv_FCB* block);
// Combined-view position k (1-based) to layout position, and back. A layout position inside
// a group maps to the group's combined position.
uint32_t ToInnerIndex(Drv_FCB* block, uint32_t k);
uint32_t ToOuterIndex(Drv_FCB* block, uint32_t k);
