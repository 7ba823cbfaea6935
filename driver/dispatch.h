// Dispatch: the one procedure every operation passes through (twelve steps, the same for
// every code). Called by the protected frame of the entry function; may run nested inside
// another call of itself on the same thread.
#pragma once

#include <cstdint>

#include "base/records.h"

EntryResult Dispatch(int32_t code, HostFile* file, Slot* arguments);
