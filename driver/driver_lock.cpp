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
// A free lock is nobody's: the calling thread's id is asked only when someone holds it.
uint32_t driverLockDepth() {
  const uint32_t owner = driverLock.OwningThread.load(std::memory_order_relaxed);
  if (owner == 0) return 0;
  return owner == GetCurrentThreadId() ? driverLock.RecursionCount : 0;
}

void leaveDriverLockTo(uint32_t depth) {
  while (driverLockDepth() > depth) leaveDriverLock(true);
}
