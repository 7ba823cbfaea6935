// The host's clock and pause, and their replacement in tests.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "host/clock.h"

namespace {

// These tests check that the host's pause lasts at least as long as asked, that signals do not cut
// it short, and that clock and pause can be swapped for test functions. The clock counts
// hundredths of a second and the pause takes milliseconds, so 30 ms must show as 3 or more.
TEST(ClockTest, DelayPausesAtLeastTheRequestedTime) {
  const int32_t before = _clock();
  Qor$DELAY(30);
  const int32_t after = _clock();
  EXPECT_GE(after - before, 3) << "30 ms are 3 hundredths";
  Qor$DELAY(0);
  Qor$DELAY(-5);
}

void onSignal(int) {}

TEST(ClockTest, DelayResumesAfterASignal) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = onSignal;  // no SA_RESTART: nanosleep is interrupted with EINTR
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &previous);
  const pthread_t sleeper = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done.load()) {
      pthread_kill(sleeper, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const int32_t before = _clock();
  Qor$DELAY(60);
  const int32_t after = _clock();
  // The signals must stop before the old handler returns, because the default action of SIGUSR1
  // would end the process.
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(after - before, 6);
}

int32_t fixedClock() {
  return 4242;
}
int32_t delayedUnits = 0;
void recordDelay(int32_t units) {
  delayedUnits += units;
}

TEST(ClockTest, ClockAndDelayCanBeReplacedAndRestored) {
  delayedUnits = 0;
  host::setClockFunction(fixedClock);
  host::setDelayFunction(recordDelay);
  EXPECT_EQ(_clock(), 4242);
  Qor$DELAY(1000);
  Qor$DELAY(1000);
  EXPECT_EQ(delayedUnits, 2000);
  // Null brings the real function back; a replacement left in place would reach later tests.
  host::setClockFunction(nullptr);
  host::setDelayFunction(nullptr);
  EXPECT_NE(_clock(), 4242);
  const int32_t before = _clock();
  Qor$DELAY(20);
  EXPECT_EQ(delayedUnits, 2000);
  EXPECT_GE(_clock() - before, 2);
}

}  // namespace
