// Critical sections as the driver knows them from its original platform, on POSIX: a lock a
// thread that holds it may enter again (and must leave as often). Built on a futex word
// rather than a recursive pthread mutex: the uncontended enter and leave are one atomic
// instruction each, which matters because the driver takes its lock on every operation.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/export.h"

struct CRITICAL_SECTION {
  // 0 free, 1 held, 2 held with threads (possibly) waiting on the futex.
  std::atomic<uint32_t> LockWord;
  // The holder's GetCurrentThreadId() (0 when free) in the low half, how often it has entered
  // in the high half: one word, so that any thread can copy both at once without a race.
  // Written only by the holder; any thread may compare the owner with its own id (it can only
  // find its own id there while it holds the lock); the count is meaningful to the holder only.
  std::atomic<uint64_t> Holder;
};

inline constexpr uint64_t kCriticalSectionOneEntry = uint64_t{1} << 32;

inline uint32_t criticalSectionOwner(uint64_t holder) {
  return static_cast<uint32_t>(holder);
}
inline uint32_t criticalSectionCount(uint64_t holder) {
  return static_cast<uint32_t>(holder >> 32);
}
inline uint32_t criticalSectionOwner(const CRITICAL_SECTION* section) {
  return criticalSectionOwner(section->Holder.load(std::memory_order_relaxed));
}
inline uint32_t criticalSectionCount(const CRITICAL_SECTION* section) {
  return criticalSectionCount(section->Holder.load(std::memory_order_relaxed));
}

extern "C" {
QOR_HOST_API void InitializeCriticalSection(CRITICAL_SECTION* section);
// Waits until the section is free or already held by the caller, then holds it once more.
QOR_HOST_API void EnterCriticalSection(CRITICAL_SECTION* section);
// Holds the section once more when it is free or held by the caller (answers 1); answers 0
// without waiting when another thread holds it.
QOR_HOST_API int TryEnterCriticalSection(CRITICAL_SECTION* section);
// Gives up one hold; the last wakes one waiter. A call by a thread that does not hold the
// section does nothing (it would otherwise free a lock another thread relies on).
QOR_HOST_API void LeaveCriticalSection(CRITICAL_SECTION* section);
QOR_HOST_API void DeleteCriticalSection(CRITICAL_SECTION* section);
// The calling thread's id (the kernel's thread id), never 0; cheap after the first call.
QOR_HOST_API uint32_t GetCurrentThreadId();
}
