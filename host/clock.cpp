// The host's clock (hundredths of a second on CLOCK_MONOTONIC, counted from the library's
// load) and its pause (nanosleep, resumed after a signal). Either can be replaced by a test.
#include "host/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace {

int64_t monotonicHundredths() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 100 + now.tv_nsec / 10'000'000;
}

const int64_t startHundredths = monotonicHundredths();

int32_t realClock() {
  // Wraps as a 32-bit count, as the host's callers expect (they compare differences).
  return static_cast<int32_t>(static_cast<uint32_t>(monotonicHundredths() - startHundredths));
}

void realDelay(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

std::atomic<host::ClockFunction> clockFunction{realClock};
std::atomic<host::DelayFunction> delayFunction{realDelay};

}  // namespace

extern "C" {

int32_t _clock() {
  return clockFunction.load(std::memory_order_acquire)();
}

void Qor$DELAY(int32_t units) {
  delayFunction.load(std::memory_order_acquire)(units);
}

}  // extern "C"

namespace host {

void setClockFunction(ClockFunction clock) {
  clockFunction.store(clock ? clock : realClock, std::memory_order_release);
}

void setDelayFunction(DelayFunction delay) {
  delayFunction.store(delay ? delay : realDelay, std::memory_order_release);
}

}  // namespace host
