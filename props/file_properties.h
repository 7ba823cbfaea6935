// The file properties (operations 0x48 and 0x6e get, 0x47 and 0x6d set): routing by index
// to the file itself (0), a field (n > 0) or a memo/BLOB entry (-n), and the file's own
// properties, answered from its control block, the registration record and its trace.
// Requests for one control block must not run on two threads at once.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "props/answer.h"

// number: the property number as text (atoi rules). combinedView: a date-time group counts
// as one field (the index is already mapped). The answer points at stored texts or at the
// thread's conversion buffer. Answers whether the property was recognised.
int32_t GetFileProperty(Drv_FCB* block, const char* number, int32_t index,
                        const DrvReg* registration, bool combinedView, PropertyAnswer* answer);

// block: the caller's own control block variable. A change of driver (0x730d, 0x734f) ends
// the control block's life within the call and sets *block to null; the caller must not
// touch the old block afterwards. value: NUL-terminated, valueLength bytes. Answers whether
// the property was recognised; *error receives the result code.
int32_t SetFileProperty(Drv_FCB** block, const char* number, int32_t index,
                        const DrvReg* registration, uint32_t valueLength, const char* value,
                        int32_t* error);
