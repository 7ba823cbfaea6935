/* The monotonic clock for the COBOL peer, which has none of its own finer than a
 * hundredth of a second: stores nanoseconds in a native binary (COMP-5) 18-digit COBOL number. */
#include <stdint.h>
#include <time.h>

int qor_peer_clock(uint64_t* nanoseconds) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  *nanoseconds = (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
  return 0;
}
