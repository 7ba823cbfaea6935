// Properties of the fields of the record layout (a positive index: the 1-based layout
// position) and of the memo/BLOB entries (a negative index -n: the n-th entry). Each handler
// answers whether it recognised the request; an index outside the layout or the entries,
// and a property that does not apply to the entry's kind, leave the answer empty. No
// handler reports an error.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "props/answer.h"

// n: the 1-based layout position (already mapped for the combined view), or for 0x7c6b the
// 1-based key number.
int32_t GetFieldProperty(Drv_FCB* block, int64_t number, int32_t n, bool combinedView,
                         PropertyAnswer* answer);
// index: -n for the n-th entry (or n for 0x7cc9).
int32_t GetMemoProperty(Drv_FCB* block, int64_t number, int32_t index, PropertyAnswer* answer);
// value: NUL-terminated, length bytes (it may hold NULs of its own). *error: the request's
// result code (8 when the copy of a name is refused; the old name then stays).
int32_t SetFieldProperty(Drv_FCB* block, int64_t number, int32_t n, const char* value,
                         uint32_t length, int32_t* error);
int32_t SetMemoProperty(Drv_FCB* block, int64_t number, int32_t index, const char* value,
                        uint32_t length, int32_t* error);
