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

std::atomic<uint32_t> driverLockChanges{0};

// The count turns odd before anything the section does and even after all of it: the
// section's store of a control block is a release (storeControlBlock), which keeps it behind
// the odd count, and the release store of the even count keeps the section ahead of it. Set odd and
// made even rather than counted up by one each, so that a fault between taking the lock and marking
// it (the frame then leaves the lock) cannot leave the count odd for good.
bool enterDriverLock(const HostFile* file) {
  if (file->attributeBits & kNoLockAttribute) return false;
  EnterCriticalSection(&driverLock);
  if (criticalSectionCount(&driverLock) == 1) {
    driverLockChanges.store(driverLockChanges.load(std::memory_order_relaxed) | 1,
                            std::memory_order_relaxed);
  }
  return true;
}

void leaveDriverLock(bool taken) {
  if (!taken) return;
  if (criticalSectionCount(&driverLock) == 1) {
    driverLockChanges.store((driverLockChanges.load(std::memory_order_relaxed) | 1) + 1,
                            std::memory_order_release);
  }
  LeaveCriticalSection(&driverLock);
}

// The depth while someone holds the lock: the calling thread's only when it is the owner.
__attribute__((noinline)) uint32_t driverLockDepthHeld(uint32_t owner) {
  return owner == GetCurrentThreadId() ? criticalSectionCount(&driverLock) : 0;
}

uint32_t driverLockDepthAt(DriverLockMark mark) {
  const uint32_t owner = criticalSectionOwner(mark.holder);
  return owner != 0 && owner == GetCurrentThreadId() ? criticalSectionCount(mark.holder) : 0;
}

void leaveDriverLockTo(uint32_t depth) {
  while (driverLockDepth() > depth) leaveDriverLock(true);
}

__attribute__((noinline)) Drv_FCB* lookUpControlBlockLocked(HostFile* file) {
  const bool locked = enterDriverLock(file);
  Drv_FCB* block = loadControlBlock(file);
  leaveDriverLock(locked);
  return block;
}
