// The library's process-wide lock, its module descriptor (whose start-up unit creates the
// lock and whose shutdown deletes it) and the per-thread conversion buffer.
#include "driver/driver_lock.h"

#include <pthread.h>

#include <atomic>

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

// Who holds driverLock through enterDriverLock and how often. The depth is changed only by
// the holder while it holds the lock, so the holder reads it safely; another thread only
// sees that the owner is not itself. (No per-thread variable: the library keeps none besides
// its conversion buffer.)
std::atomic<pthread_t> lockOwner{0};
uint32_t ownerDepth = 0;

bool heldByCaller() {
  return pthread_equal(lockOwner.load(std::memory_order_acquire), pthread_self());
}

}  // namespace

ModuleDescriptor driverModule = {"qorasc", kDriverUnits, 1, kConversionBufferSize, nullptr};

char* conversionBuffer() {
  return static_cast<char*>(THR$GetInstance(&driverModule));
}

bool enterDriverLock(const HostFile* file) {
  if (file->attributeBits & 0x10) return false;
  EnterCriticalSection(&driverLock);
  if (ownerDepth++ == 0) lockOwner.store(pthread_self(), std::memory_order_release);
  return true;
}

void leaveDriverLock(bool taken) {
  if (!taken) return;
  if (--ownerDepth == 0) lockOwner.store(0, std::memory_order_release);
  LeaveCriticalSection(&driverLock);
}

uint32_t driverLockDepth() {
  return heldByCaller() ? ownerDepth : 0;
}

void leaveDriverLockTo(uint32_t depth) {
  while (driverLockDepth() > depth) leaveDriverLock(true);
}
