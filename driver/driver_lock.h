// The dispatcher's locked sections on driverLock. A declaration with the no-lock attribute
// (HostFile attributeBits 0x10) takes no lock. The calling thread's depth is counted, so a
// protected frame that catches a processor fault inside a locked section can give the lock
// back (the fault skips the matching leave, and a lock left held would stop every other
// thread at its next operation).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/records.h"
#include "driver/registration.h"

inline constexpr uint8_t kNoLockAttribute = 0x10;

// Enters driverLock unless the declaration asks for no lock; answers whether it was taken.
bool enterDriverLock(const HostFile* file);
// Leaves driverLock when `taken` (the answer of the matching enterDriverLock).
void leaveDriverLock(bool taken);
// Leaves driverLock until the calling thread's depth is `depth` (after a caught fault).
void leaveDriverLockTo(uint32_t depth);

// How often the calling thread holds driverLock through enterDriverLock. Only
// enterDriverLock enters driverLock, so the section's own owner and count are the depth. A
// free lock is nobody's: the calling thread's id is asked only when someone holds it.
uint32_t driverLockDepthHeld(uint32_t owner);
inline uint32_t driverLockDepth() {
  const uint32_t owner = criticalSectionOwner(&driverLock);
  if (owner == 0) return 0;
  return driverLockDepthHeld(owner);
}

// The lock's holder and count, copied together in one atomic read of the word that holds
// both: what a protected call keeps at its start to give the lock back to after a fault,
// without a test on its way. Only the holder writes the word, so when the holder copied is the
// calling thread the count is its own; another thread's count is never used.
struct DriverLockMark {
  uint64_t holder;
};
inline DriverLockMark driverLockMark() {
  return {driverLock.Holder.load(std::memory_order_relaxed)};
}
// The calling thread's depth when the mark was taken.
uint32_t driverLockDepthAt(DriverLockMark mark);

// Counts the outermost entries and leaves of driverLock through enterDriverLock: odd while a
// thread holds it. Creating and re-binding a control block happen only there, so a lookup
// that reads the same even count before and after reading `controlBlock` saw no creation or
// re-binding in progress.
extern std::atomic<uint32_t> driverLockChanges;

// The declaration's control block, read and written as an atomic word: the lookup below reads
// it without the lock while a creation or re-binding under the lock writes it. The store is a
// release and the load an acquire, which order it against driverLockChanges as the seqlock
// needs (on x86 both are plain moves, as relaxed ones are; a fence would do the same, but
// ThreadSanitizer cannot follow fences). The field comes first in the byte-packed HostFile,
// which the host allocates on the heap, so it is naturally aligned (host/host_file.cpp checks
// it).
inline Drv_FCB** controlBlockField(HostFile* file) {
  static_assert(offsetof(HostFile, controlBlock) == 0);
  return reinterpret_cast<Drv_FCB**>(file);
}
inline Drv_FCB* loadControlBlock(HostFile* file) {
  return __atomic_load_n(controlBlockField(file), __ATOMIC_ACQUIRE);
}
inline void storeControlBlock(HostFile* file, Drv_FCB* block) {
  __atomic_store_n(controlBlockField(file), block, __ATOMIC_RELEASE);
}

// Step 2 inside driverLock, for a lookup that met a creation or re-binding in progress.
Drv_FCB* lookUpControlBlockLocked(HostFile* file);

// Step 2: the declaration's control block, null or whole, without entering driverLock while
// no thread holds it (the common case: the lock guards only creation and re-binding). When a
// thread holds it, or took and left it while the block was read, the lookup enters the lock
// and reads again, as it always did. A declaration that takes no lock needs no test of its own:
// its block is read plainly either way (the locked read takes no lock for it).
inline Drv_FCB* lookUpControlBlock(HostFile* file) {
  const uint32_t before = driverLockChanges.load(std::memory_order_acquire);
  // A read that overlaps a change may see the old block or the new, but then the count is odd
  // or has changed, and the value is not used. (Read also when the count is odd, so that the
  // usual lookup runs straight through.)
  // The acquire keeps the second read of the count behind the block's.
  Drv_FCB* block = loadControlBlock(file);
  const uint32_t after = driverLockChanges.load(std::memory_order_relaxed);
  // One comparison for both: an odd count before never equals the even one below it (the
  // count only grows), and an even one equals itself only when nothing changed.
  if (__builtin_expect(after != (before & ~1u), 0)) {
    return lookUpControlBlockLocked(file);
  }
  return block;
}
