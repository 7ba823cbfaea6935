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
  // The holder's GetCurrentThreadId(), 0 when free. Written only by the holder; any thread may
  // compare it with its own id (it can only find its own id there while it holds the lock).
  std::atomic<uint32_t> OwningThread;
  // How often the holder has entered; meaningful to the holder only. Written only by the
  // holder; atomic (relaxed) because other threads copy it with the owner and discard it.
  std::atomic<uint32_t> RecursionCount;
};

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
