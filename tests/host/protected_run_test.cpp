// Protected calls: real processor faults inside a frame's Run come back to that frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/errors.h"
#include "host/protected_run.h"

namespace {

// The faults themselves. The sanitizers must not see them first: the host is the one to catch
// them, as in a build without sanitizers.
int* volatile nowhere = nullptr;
volatile int zero = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) void writeThroughNull() {
  *nowhere = 1;
}

volatile int quotient = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) void divideByZero() {
  volatile int numerator = 7;
  quotient = numerator / zero;
}

__attribute__((noinline)) void illegalInstruction() {
  __builtin_trap();
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int recurseForever(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (zero != 0) return 0;  // never: only there to hide the endless recursion from the compiler
  return recurseForever(depth + 1) + pad[0];
}

// A frame that runs a function and records what the host told it.
class Frame : public CPPEH {
 public:
  explicit Frame(std::function<void()> body) : CPPEH(4), body_(std::move(body)) {}
  void Run() override {
    body_();
    finished = true;
  }
  int32_t Filter(EXCEPTION_POINTERS* pointers) override {
    ++filtered;
    if (pointers && pointers->ExceptionRecord) {
      code = pointers->ExceptionRecord->ExceptionCode;
      signal = pointers->ExceptionRecord->signalNumber;
      faultAddress = pointers->ExceptionRecord->faultAddress;
      instruction = pointers->ExceptionRecord->ExceptionAddress;
    }
    context = pointers ? pointers->ContextRecord : nullptr;
    return filterAnswer;
  }
  int32_t OnFault() override {
    ++reported;
    if (onFault) onFault();
    return onFaultAnswer;
  }

  std::function<void()> body_;
  std::function<void()> onFault;
  int32_t filterAnswer = 1;
  int32_t onFaultAnswer = 1;
  bool finished = false;
  int filtered = 0;
  int reported = 0;
  uint32_t code = 0;
  int signal = 0;
  void* faultAddress = reinterpret_cast<void*>(1);
  void* instruction = nullptr;
  CONTEXT* context = nullptr;
};

TEST(ProtectedRunTest, NullWriteIsCaughtAndTheNextRunWorks) {
  Frame faulting(writeThroughNull);
  EXPECT_EQ(_ProtectedRun(&faulting), 1);
  EXPECT_FALSE(faulting.finished);
  EXPECT_EQ(faulting.filtered, 1);
  EXPECT_EQ(faulting.reported, 1);
  EXPECT_EQ(faulting.code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(faulting.signal, SIGSEGV);
  EXPECT_EQ(faulting.faultAddress, nullptr);
  EXPECT_NE(faulting.instruction, nullptr);
  EXPECT_NE(faulting.context, nullptr);

  Frame fine([] {});
  EXPECT_EQ(_ProtectedRun(&fine), 0);
  EXPECT_TRUE(fine.finished);
  EXPECT_EQ(fine.filtered, 0);

  Frame again(writeThroughNull);
  EXPECT_EQ(_ProtectedRun(&again), 1);
  EXPECT_EQ(again.reported, 1);
}

// Overwrites the registers a call must preserve, then faults: only the jump back can give the
// caller its values again.
__attribute__((noinline, no_sanitize("address", "undefined"))) void clobberThenFault() {
#if defined(__x86_64__)
  asm volatile(
      "movq $-1, %%rbx\n movq $-1, %%r12\n movq $-1, %%r13\n movq $-1, %%r14\n movq $-1, %%r15"
      :
      :
      : "rbx", "r12", "r13", "r14", "r15");
#elif defined(__i386__)
  asm volatile("movl $-1, %%esi\n movl $-1, %%edi" : : : "esi", "edi");
#endif
  *nowhere = 1;
}

volatile uint32_t inputs[6] = {3, 5, 7, 11, 13, 17};
volatile int32_t caught = 0;

// Six values read before the protected call and used after it: each must survive the call in
// a register a call preserves (or on the stack), which only the jump back can restore.
__attribute__((noinline)) uint32_t valuesAcrossAFault(CPPEH* frame) {
  const uint32_t a = inputs[0], b = inputs[1], c = inputs[2];
  const uint32_t d = inputs[3], e = inputs[4], f = inputs[5];
  caught = _ProtectedRun(frame);
  return a * 1 + b * 10 + c * 100 + d * 1000 + e * 10000 + f * 100000;
}

TEST(ProtectedRunTest, TheCallerKeepsItsValuesAfterAFault) {
  for (int round = 0; round < 3; ++round) {
    Frame faulting(clobberThenFault);
    EXPECT_EQ(valuesAcrossAFault(&faulting), 1841753u);
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(faulting.reported, 1);
  }
}

TEST(ProtectedRunTest, EachKindOfFaultHasItsCode) {
  struct Case {
    std::function<void()> body;
    uint32_t code;
    int signal;
  };
  const Case cases[] = {
      {divideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO, SIGFPE},
      {illegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION, SIGILL},
  };
  for (const Case& c : cases) {
    Frame frame(c.body);
    EXPECT_EQ(_ProtectedRun(&frame), 1);
    EXPECT_EQ(frame.code, c.code);
    EXPECT_EQ(frame.signal, c.signal);
  }
}

TEST(ProtectedRunTest, BusErrorFromAMappingPastTheFileEnd) {
  char path[] = "/tmp/protected_run_busXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  ASSERT_EQ(ftruncate(fd, 0), 0);  // the mapped page has no file behind it any more
  Frame frame([mapped] { (void)*static_cast<volatile char*>(mapped); });
  EXPECT_EQ(_ProtectedRun(&frame), 1);
  EXPECT_EQ(frame.code, EXCEPTION_IN_PAGE_ERROR);
  EXPECT_EQ(frame.signal, SIGBUS);
  EXPECT_EQ(frame.faultAddress, mapped);
  munmap(mapped, 4096);
  close(fd);
  unlink(path);
}

TEST(ProtectedRunTest, FaultInANestedFrameReturnsToTheInnerFrame) {
  Frame inner(writeThroughNull);
  int innerAnswer = -1;
  bool outerContinued = false;
  Frame outer([&] {
    innerAnswer = _ProtectedRun(&inner);
    outerContinued = true;
  });
  EXPECT_EQ(_ProtectedRun(&outer), 0);
  EXPECT_EQ(innerAnswer, 1);
  EXPECT_TRUE(outerContinued);
  EXPECT_TRUE(outer.finished);
  EXPECT_EQ(inner.reported, 1);
  EXPECT_EQ(outer.filtered, 0);
}

TEST(ProtectedRunTest, FaultWhileReportingGoesToTheNextFrameOut) {
  Frame inner(writeThroughNull);
  inner.onFault = writeThroughNull;
  Frame outer([&] { _ProtectedRun(&inner); });
  EXPECT_EQ(_ProtectedRun(&outer), 1);
  EXPECT_EQ(inner.reported, 1);
  EXPECT_EQ(outer.reported, 1);
  EXPECT_FALSE(outer.finished);
  // The abandoned inner frame left nothing behind: a later fault still comes back here.
  Frame later(writeThroughNull);
  EXPECT_EQ(_ProtectedRun(&later), 1);
}

TEST(ProtectedRunTest, FaultOnAnotherThreadIsCaughtThere) {
  int answers[3] = {-1, -1, -1};
  std::thread threads[3];
  for (int i = 0; i < 3; ++i) {
    threads[i] = std::thread([&answers, i] {
      for (int round = 0; round < 20; ++round) {
        Frame frame(writeThroughNull);
        if (_ProtectedRun(&frame) != 1) return;
      }
      Frame fine([] {});
      answers[i] = _ProtectedRun(&fine) == 0 ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int answer : answers) EXPECT_EQ(answer, 1);
}

void* overflowInFrame(void* result) {
  Frame frame([] { recurseForever(0); });
  *static_cast<int*>(result) = _ProtectedRun(&frame);
  return nullptr;
}

TEST(ProtectedRunTest, StackOverflowIsCaughtOnTheSignalStack) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  int result = -1;
  ASSERT_EQ(pthread_create(&thread, &attributes, overflowInFrame, &result), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(result, 1);
}

TEST(ProtectedRunTest, DefaultReportIsError90WithTextAndStack) {
  class Plain : public CPPEH {
   public:
    Plain() : CPPEH(4) {}
    void Run() override { writeThroughNull(); }
  } frame;
  Qor$clearerror();
  EXPECT_EQ(_ProtectedRun(&frame), 1);
  EXPECT_EQ(Qor$ERRORCODE(), 90);
  EXPECT_STREQ(Qor$FILEERROR(), "Access violation");
  const std::string stack = Qor$FILEERRORSTACK();
  EXPECT_GE(std::count(stack.begin(), stack.end(), '\n'), 2) << stack;
  Qor$clearerror();
}

TEST(ProtectedRunTest, ThrownLongAndTextGoToTheCatchers) {
  class Thrower : public CPPEH {
   public:
    explicit Thrower(int what) : CPPEH(4), what_(what) {}
    void Run() override {
      if (what_ == 0) throw 42L;
      if (what_ == 1) throw "thrown text";
      throw std::runtime_error("not the host's");
    }
    void CatchLong(long value) override { caughtLong = value; }
    void CatchString(const char* text) override { caughtText = text; }
    int what_;
    long caughtLong = 0;
    std::string caughtText;
  };
  Thrower longs(0);
  EXPECT_EQ(_ProtectedRun(&longs), 1);
  EXPECT_EQ(longs.caughtLong, 42);
  Thrower texts(1);
  EXPECT_EQ(_ProtectedRun(&texts), 1);
  EXPECT_EQ(texts.caughtText, "thrown text");
  Thrower other(2);
  EXPECT_THROW(_ProtectedRun(&other), std::runtime_error);
  // A catcher that throws passes its own exception on, the caught one ended.
  class ThrowingCatcher : public Thrower {
   public:
    ThrowingCatcher() : Thrower(0) {}
    void CatchLong(long) override { throw std::logic_error("from the catcher"); }
  };
  ThrowingCatcher throwing;
  EXPECT_THROW(_ProtectedRun(&throwing), std::logic_error);
  EXPECT_EQ(std::current_exception(), nullptr);
  // The frame that the exception left is off the stack: a fault now is this frame's.
  Frame after(writeThroughNull);
  EXPECT_EQ(_ProtectedRun(&after), 1);
  EXPECT_EQ(after.reported, 1);
  // Thrown inside a nested frame: that frame catches it and leaves the stack, so the outer
  // frame is the one a later fault comes back to.
  Thrower nested(0);
  int nestedAnswer = -1;
  Frame outer([&] {
    nestedAnswer = _ProtectedRun(&nested);
    writeThroughNull();
  });
  EXPECT_EQ(_ProtectedRun(&outer), 1);
  EXPECT_EQ(nestedAnswer, 1);
  EXPECT_EQ(nested.caughtLong, 42);
  EXPECT_EQ(outer.reported, 1);
}

// Runs body in a forked child and checks that the child ended by the fault's signal.
::testing::AssertionResult childEndsBy(int signal, const std::function<void()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    Frame warmUp([] {});  // the host's handlers are installed from here on
    _ProtectedRun(&warmUp);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == signal) return ::testing::AssertionSuccess();
#if defined(__SANITIZE_ADDRESS__)
  // Unless told not to handle faults, the sanitizer's handler is the one before ours: it
  // reports the fault and exits with an error, which is not swallowing it either.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return ::testing::AssertionSuccess();
#endif
  return ::testing::AssertionFailure()
         << (WIFSIGNALED(status) ? "killed by signal " : "exited with ")
         << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
}

TEST(ProtectedRunTest, FaultsNotForAFrameAreNeverSwallowed) {
  // No frame on the thread.
  EXPECT_TRUE(childEndsBy(SIGSEGV, writeThroughNull));
  EXPECT_TRUE(childEndsBy(SIGFPE, divideByZero));
  // A frame that does not handle the fault, in Filter or in OnFault.
  EXPECT_TRUE(childEndsBy(SIGSEGV, [] {
    Frame frame(writeThroughNull);
    frame.filterAnswer = 0;
    _ProtectedRun(&frame);
  }));
  EXPECT_TRUE(childEndsBy(SIGILL, [] {
    Frame frame(illegalInstruction);
    frame.onFaultAnswer = 0;
    _ProtectedRun(&frame);
  }));
  // A fault signal sent by a program is not a fault of the code in the frame.
  EXPECT_TRUE(childEndsBy(SIGSEGV, [] {
    Frame frame([] { kill(getpid(), SIGSEGV); });
    _ProtectedRun(&frame);
  }));
}

[[noreturn]] void exitWith42(int) {
  _exit(42);
}

TEST(ProtectedRunTest, FaultsOutsideFramesGoToTheHandlerInstalledBefore) {
  // The child is a fresh run of this program, so the host installs its handlers after the
  // child's own one, as it would after a sanitizer's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGSEGV, exitWith42);
        Frame frame(writeThroughNull);
        if (_ProtectedRun(&frame) != 1) _exit(1);  // caught in the frame, not chained
        writeThroughNull();
      },
      ::testing::ExitedWithCode(42), "");
}

TEST(FaultServicesTest, ExceptionTexts) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {EXCEPTION_ACCESS_VIOLATION, "Access violation"},
      {EXCEPTION_IN_PAGE_ERROR, "In-page error (bus error)"},
      {EXCEPTION_ILLEGAL_INSTRUCTION, "Illegal instruction"},
      {EXCEPTION_INT_DIVIDE_BY_ZERO, "Integer division by zero"},
  };
  for (const Case& c : cases) {
    const char* text = nullptr;
    EXPECT_EQ(Fault$GetExceptionString(c.code, &text), 0);
    EXPECT_STREQ(text, c.text);
  }
  const char* untouched = "untouched";
  EXPECT_NE(Fault$GetExceptionString(0x12345678u, &untouched), 0);
  EXPECT_STREQ(untouched, "untouched");

  host::setExceptionTextsAvailable(false);
  EXPECT_NE(Fault$GetExceptionString(EXCEPTION_ACCESS_VIOLATION, &untouched), 0);
  host::setExceptionTextsAvailable(true);
  EXPECT_EQ(Fault$GetExceptionString(EXCEPTION_ACCESS_VIOLATION, &untouched), 0);
}

TEST(FaultServicesTest, CallStackAppendsOneFrameALine) {
  DynStr stack;
  stack.append("before\n");
  Fault$GetCallStack(&stack, nullptr);
  const std::string text = stack.text();
  EXPECT_EQ(text.rfind("before\n", 0), 0u);
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
