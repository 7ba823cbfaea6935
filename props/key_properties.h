// Properties of a key (operations 0x56 and 0x70 get, 0x55 and 0x6f set): its flags, kind,
// texts, file and components. index is the 1-based component number where a property
// concerns a component; a component number outside the key answers nothing.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "props/answer.h"

// key may be null (a key operation without a key object): nothing is recognised. The result
// code is always 0.
int32_t GetKeyProperty(Drv_KCB* key, const char* number, int32_t index, bool combinedView,
                       PropertyAnswer* answer);
// Keys have no property that can be changed: sets error to 0 and answers 0.
int32_t SetKeyProperty(Drv_KCB* key, const char* number, int32_t index, const char* value,
                       uint32_t length, int32_t* error);
