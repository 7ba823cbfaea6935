// Critical sections: recursive, and exclusive between threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/critical_section.h"

namespace {

int tryFromAnotherThread(CRITICAL_SECTION& section) {
  int answer = -1;
  std::thread other([&] {
    answer = pthread_mutex_trylock(&section.mutex);
    if (answer == 0) pthread_mutex_unlock(&section.mutex);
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
  EXPECT_EQ(tryFromAnotherThread(section), EBUSY) << "left once, entered twice: still held";
  LeaveCriticalSection(&section);
  EXPECT_EQ(tryFromAnotherThread(section), 0);
  DeleteCriticalSection(&section);
}

}  // namespace
