// A caught fault leaves the thread's signal mask as it was, so the next fault on the thread is
// caught too; the mask is kept by the handler's flags, not restored by the jump back.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

#include "host/protected_run.h"

namespace {

int* volatile nothingThere = nullptr;

__attribute__((noinline, no_sanitize("address", "undefined"))) void faultHere() {
  *nothingThere = 1;
}

class FaultingFrame : public CPPEH {
 public:
  FaultingFrame() : CPPEH(4) {}
  void Run() override { faultHere(); }
  int32_t OnFault() override { return 1; }
};

bool sameMask(const sigset_t& a, const sigset_t& b) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&a, signal) != sigismember(&b, signal)) return false;
  }
  return true;
}

TEST(ProtectedRunMaskTest, CaughtFaultsLeaveTheSignalMaskAsItWas) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  for (int round = 0; round < 3; ++round) {
    FaultingFrame frame;
    EXPECT_EQ(_ProtectedRun(&frame), 1) << "round " << round;
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_TRUE(sameMask(before, after)) << "round " << round;
    EXPECT_FALSE(sigismember(&after, SIGSEGV));
  }
}

}  // namespace
