// Critical sections on POSIX: a three-state futex lock (free, held, held with waiters) with
// the owner's thread id and a recursion count in one word beside it, so a thread that holds one may
// enter it again (the driver's nested calls do) and leaves it as often as it entered.
#include "platform/critical_section.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint32_t kFree = 0;
constexpr uint32_t kHeld = 1;
constexpr uint32_t kContended = 2;

// Initial-exec like the host's other thread data: reading it is a plain load, no lookup call.
__attribute__((tls_model("initial-exec"))) thread_local uint32_t cachedThreadId = 0;

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void futexWakeOne(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The slow path of a held lock: mark it contended and sleep until a leave hands it over.
// Whoever takes the lock from here leaves it marked contended, so its leave wakes the next
// waiter (at worst one wake-up too many, never one too few).
void waitForLock(CRITICAL_SECTION* section, uint32_t seen) {
  if (seen != kContended) seen = section->LockWord.exchange(kContended, std::memory_order_acquire);
  while (seen != kFree) {
    futexWait(&section->LockWord, kContended);
    seen = section->LockWord.exchange(kContended, std::memory_order_acquire);
  }
}

// The holder alone changes the word: a load and a store, no locked instruction.
void enterAgain(CRITICAL_SECTION* section, uint64_t holder) {
  section->Holder.store(holder + kCriticalSectionOneEntry, std::memory_order_relaxed);
}

void takeOwnership(CRITICAL_SECTION* section, uint32_t self) {
  section->Holder.store(kCriticalSectionOneEntry | self, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

uint32_t GetCurrentThreadId() {
  uint32_t id = cachedThreadId;
  if (id == 0) id = cachedThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  section->LockWord.store(kFree, std::memory_order_relaxed);
  section->Holder.store(0, std::memory_order_relaxed);
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  const uint32_t self = GetCurrentThreadId();
  const uint64_t holder = section->Holder.load(std::memory_order_relaxed);
  if (criticalSectionOwner(holder) == self) {
    enterAgain(section, holder);
    return;
  }
  uint32_t seen = kFree;
  if (!section->LockWord.compare_exchange_strong(seen, kHeld, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
    waitForLock(section, seen);
  }
  takeOwnership(section, self);
}

int TryEnterCriticalSection(CRITICAL_SECTION* section) {
  const uint32_t self = GetCurrentThreadId();
  const uint64_t holder = section->Holder.load(std::memory_order_relaxed);
  if (criticalSectionOwner(holder) == self) {
    enterAgain(section, holder);
    return 1;
  }
  uint32_t seen = kFree;
  if (!section->LockWord.compare_exchange_strong(seen, kHeld, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
    return 0;
  }
  takeOwnership(section, self);
  return 1;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  const uint64_t holder = section->Holder.load(std::memory_order_relaxed);
  if (criticalSectionOwner(holder) != GetCurrentThreadId()) return;
  if (criticalSectionCount(holder) > 1) {
    section->Holder.store(holder - kCriticalSectionOneEntry, std::memory_order_relaxed);
    return;
  }
  section->Holder.store(0, std::memory_order_relaxed);
  if (section->LockWord.exchange(kFree, std::memory_order_release) == kContended) {
    futexWakeOne(&section->LockWord);
  }
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  InitializeCriticalSection(section);
}

}  // extern "C"
