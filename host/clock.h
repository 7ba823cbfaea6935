// The host's clock and pause: _clock counts 100 units per second on a monotonic clock and
// Qor$DELAY pauses for a number of milliseconds. Both can be replaced in tests, so a timed
// LOCK is tested without real waiting.
#pragma once

#include <cstdint>

#include "base/export.h"

extern "C" {
// Monotonic time in hundredths of a second since the host started (wraps as int32).
QOR_HOST_API int32_t _clock();
// Pauses the calling thread for `units` milliseconds (the lock retry pauses with 1000,
// one second).
QOR_HOST_API void Qor$DELAY(int32_t units);
}

namespace host {
using ClockFunction = int32_t (*)();
using DelayFunction = void (*)(int32_t);
// Replaces the clock or the pause (null restores the real one). Process-wide; set it before
// the operations that use it start.
QOR_HOST_API void setClockFunction(ClockFunction clock);
QOR_HOST_API void setDelayFunction(DelayFunction delay);
}  // namespace host
