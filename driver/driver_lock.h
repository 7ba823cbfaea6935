// The dispatcher's locked sections on driverLock. A declaration with the no-lock attribute
// (HostFile attributeBits 0x10) takes no lock. The calling thread's depth is counted, so a
// protected frame that catches a processor fault inside a locked section can give the lock
// back (the fault skips the matching leave, and a lock left held would stop every other
// thread at its next operation).
#pragma once

#include <cstdint>

#include "base/records.h"

// Enters driverLock unless the declaration asks for no lock; answers whether it was taken.
bool enterDriverLock(const HostFile* file);
// Leaves driverLock when `taken` (the answer of the matching enterDriverLock).
void leaveDriverLock(bool taken);
// How often the calling thread holds driverLock through enterDriverLock.
uint32_t driverLockDepth();
// Leaves driverLock until the calling thread's depth is `depth` (after a caught fault).
void leaveDriverLockTo(uint32_t depth);
