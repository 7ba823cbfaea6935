// Critical sections: recursive, exclusive between threads, and no waiter left asleep.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/critical_section.h"

namespace {

int tryFromAnotherThread(CRITICAL_SECTION& section) {
  int answer = -1;
  std::thread other([&] {
    answer = TryEnterCriticalSection(&section);
    if (answer == 1) LeaveCriticalSection(&section);
  });
  other.join();
  return answer;
}

TEST(CriticalSectionTest, ReenterableByItsOwnerExclusiveForOthers) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // would deadlock if it were not recursive
  LeaveCriticalSection(&section);
  EXPECT_EQ(tryFromAnotherThread(section), 0) << "left once, entered twice: still held";
  EXPECT_EQ(criticalSectionOwner(&section), GetCurrentThreadId());
  LeaveCriticalSection(&section);
  EXPECT_EQ(criticalSectionOwner(&section), 0u);
  EXPECT_EQ(tryFromAnotherThread(section), 1);
  DeleteCriticalSection(&section);
}

TEST(CriticalSectionTest, LeaveByAThreadThatDoesNotHoldItChangesNothing) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  std::thread([&] { LeaveCriticalSection(&section); }).join();
  EXPECT_EQ(tryFromAnotherThread(section), 0);
  LeaveCriticalSection(&section);
  EXPECT_EQ(tryFromAnotherThread(section), 1);
  DeleteCriticalSection(&section);
}

// Many threads fight over the section with nested enters: every increment survives (no two
// holders at once) and every thread finishes (a lost wake-up would hang the test).
TEST(CriticalSectionTest, ContendedThreadsExcludeEachOtherAndAllFinish) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  uint64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);
        const uint64_t seen = counter;
        if (i % 64 == 0) std::this_thread::yield();  // let others queue up on the futex
        counter = seen + 1;
        LeaveCriticalSection(&section);
        LeaveCriticalSection(&section);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, uint64_t{kThreads} * kRounds);
  EXPECT_EQ(section.LockWord.load(), 0u);
  DeleteCriticalSection(&section);
}

TEST(CriticalSectionTest, ThreadIdsDifferBetweenThreadsAndStayPerThread) {
  const uint32_t mine = GetCurrentThreadId();
  uint32_t other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(GetCurrentThreadId(), mine);
}

}  // namespace
