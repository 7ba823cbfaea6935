// The library's process-wide lock, its module descriptor (whose start-up unit creates the
// lock and whose shutdown deletes it) and the per-thread conversion buffer.
#include "driver/driver_lock.h"

#include "driver/registration.h"

CRITICAL_SECTION driverLock;

namespace {

void createDriverLock() {
  InitializeCriticalSection(&driverLock);
}
void deleteDriverLock() {
  DeleteCriticalSection(&driverLock);
}

const ModuleUnit kDriverUnits[] = {{createDriverLock, deleteDriverLock}};

}  // namespace

ModuleDescriptor driverModule = {"qorasc", kDriverUnits, 1, kConversionBufferSize, nullptr};

char* conversionBuffer() {
  return static_cast<char*>(THR$GetInstance(&driverModule));
}

bool enterDriverLock(const HostFile* file) {
  if (file->attributeBits & 0x10) return false;
  EnterCriticalSection(&driverLock);
  return true;
}

void leaveDriverLock(bool taken) {
  if (taken) LeaveCriticalSection(&driverLock);
}

// Only enterDriverLock enters driverLock, so the section's own owner and count are the depth.
uint32_t driverLockDepth() {
  const bool mine = driverLock.OwningThread.load(std::memory_order_relaxed) == GetCurrentThreadId();
  return mine ? driverLock.RecursionCount : 0;
}

void leaveDriverLockTo(uint32_t depth) {
  while (driverLockDepth() > depth) leaveDriverLock(true);
}
