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

// Entries of the calling thread into driverLock that are not yet left.
thread_local uint32_t lockDepth = 0;

}  // namespace

ModuleDescriptor driverModule = {"qorasc", kDriverUnits, 1, kConversionBufferSize, nullptr};

char* conversionBuffer() {
  return static_cast<char*>(THR$GetInstance(&driverModule));
}

bool enterDriverLock(const HostFile* file) {
  if (file->attributeBits & 0x10) return false;
  EnterCriticalSection(&driverLock);
  ++lockDepth;
  return true;
}

void leaveDriverLock(bool taken) {
  if (!taken) return;
  --lockDepth;
  LeaveCriticalSection(&driverLock);
}

uint32_t driverLockDepth() {
  return lockDepth;
}

void leaveDriverLockTo(uint32_t depth) {
  while (lockDepth > depth) leaveDriverLock(true);
}
