// The entry function's protected frame and the library entry.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "driver/driver_lock.h"
#include "driver/registration.h"
#include "driver_support.h"
#include "host/errors.h"
#include "host/operations.h"
#include "host/protected_run.h"
#include "host/string_stack.h"

namespace {

using driver_test::call;
using driver_test::Declared;
using driver_test::popText;
using driver_test::textFile;

constexpr int32_t kSetKeyKey = 45;  // a key operation: its first slot is read before anything else
Slot* const kNowhere = reinterpret_cast<Slot*>(16);

TEST(LibraryEntry, ReasonsAboveThreeDoNothing) {
  EXPECT_EQ(DriverLibraryEntry(nullptr, 7, nullptr), 1);
  // The lock still works: an operation runs normally.
  Declared file(textFile("reason7.txt"));
  call(file.get(), op::FILENAME);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(popText(), "reason7.txt");
}

TEST(LibraryEntry, LoadStartedTheLockAndThreadStorage) {
  char* buffer = conversionBuffer();
  ASSERT_NE(buffer, nullptr);
  std::thread other([&] {
    char* theirs = conversionBuffer();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, buffer);
    for (uint32_t i = 0; i < kConversionBufferSize; ++i) EXPECT_EQ(theirs[i], 0);
  });
  other.join();
}

class FaultReport : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { host::setExceptionTextsAvailable(true); }
};

// A real access violation inside an operation of the loaded library: error 90, the host's
// text (or the fallback when it has none) and a call stack; the next call works.
TEST_P(FaultReport, AccessViolationBecomesError90) {
  const bool textsAvailable = GetParam();
  host::setExceptionTextsAvailable(textsAvailable);
  std::string problem;
  const DrvReg* driver = driver_test::loadedDriver(&problem);
  ASSERT_NE(driver, nullptr) << problem;
  Declared file(textFile("fault.txt"), driver);

  Qor$clearerror();
  driver->entryAddress(kSetKeyKey, file.get(), kNowhere);
  EXPECT_EQ(Qor$ERRORCODE(), 90);
  EXPECT_STREQ(Qor$FILEERROR(),
               textsAvailable ? "Access violation" : "General Protection Violation");
  EXPECT_STRNE(Qor$FILEERRORSTACK(), "");

  Qor$clearerror();
  driver->entryAddress(op::FILENAME, file.get(), nullptr);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(popText(), "fault.txt");
}

INSTANTIATE_TEST_SUITE_P(ExceptionTexts, FaultReport, ::testing::Bool());

TEST(Fault, NullDeclarationIsReportedNotFatal) {
  for (int32_t code : {op::NEXT, op::CLOSE, op::RELEASE, op::FILENAME, op::OPEN}) {
    SCOPED_TRACE(code);
    const int32_t depth = Qor$StackDepth();
    Qor$clearerror();
    ASCII(code, nullptr, nullptr);
    EXPECT_EQ(Qor$ERRORCODE(), 90);
    EXPECT_EQ(Qor$StackDepth(), depth);
  }
}

TEST(Fault, Code74WithoutDeclarationTouchesNothing) {
  Qor$seterror(5);
  const int32_t depth = Qor$StackDepth();
  EXPECT_EQ(ASCII(op::NOP_74, nullptr, kNowhere), 0u);
  EXPECT_EQ(Qor$ERRORCODE(), 5);
  EXPECT_EQ(Qor$StackDepth(), depth);
  Qor$clearerror();
}

// Code 74 answers 0 before any step, also for a declaration it must not read (one that
// points nowhere: reading it would fault) and while another thread holds driverLock (the
// call must not wait for the lock). The waiting call is given a few seconds before the lock
// is let go, so a wrong one fails instead of hanging.
TEST(Fault, Code74ReadsNoDeclarationAndTakesNoLock) {
  auto* nowhere = reinterpret_cast<HostFile*>(16);
  Qor$seterror(5);
  EXPECT_EQ(ASCII(op::NOP_74, nowhere, kNowhere), 0u);
  EXPECT_EQ(Qor$ERRORCODE(), 5);
  Qor$clearerror();

  Declared file(textFile("nop74.txt"));
  call(file.get(), op::FILENAME);
  popText();
  ASSERT_TRUE(enterDriverLock(file.get()));
  std::promise<int32_t> answered;
  std::future<int32_t> error = answered.get_future();
  std::thread other([&] {
    Qor$clearerror();
    ASCII(op::NOP_74, file.get(), nullptr);
    answered.set_value(Qor$ERRORCODE());
  });
  const bool atOnce = error.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  leaveDriverLock(true);
  other.join();
  EXPECT_TRUE(atOnce) << "code 74 waited for driverLock";
  EXPECT_EQ(error.get(), 0);
}

// A fault while the lock is held (here: a declared name that points nowhere, read while the
// control block is made) must not leave driverLock held for the other threads.
TEST(Fault, FaultInsideTheLockGivesTheLockBack) {
  Declared file(textFile("locked.txt"));
  const HostString name = file->declaredName;
  file->declaredName = {reinterpret_cast<char*>(16), -1};
  const int32_t depth = Qor$StackDepth();
  call(file.get(), op::FILENAME);
  EXPECT_EQ(Qor$ERRORCODE(), 90);
  EXPECT_EQ(driverLockDepth(), 0u);
  EXPECT_EQ(Qor$StackDepth(), depth);  // the fault came before the name was pushed
  int taken = -1;
  std::thread other([&] {
    taken = TryEnterCriticalSection(&driverLock);
    if (taken == 1) LeaveCriticalSection(&driverLock);
  });
  other.join();
  EXPECT_EQ(taken, 1);
  file->declaredName = name;  // the half-made block is released with the declaration
}

// A call made while the calling thread already holds the lock gives back only its own holds
// after a fault: the outer hold stays with its owner.
TEST(Fault, FaultInsideANestedLockKeepsTheOuterHold) {
  Declared outer(textFile("outer.txt"));
  Declared file(textFile("nested.txt"));
  const HostString name = file->declaredName;
  file->declaredName = {reinterpret_cast<char*>(16), -1};
  ASSERT_TRUE(enterDriverLock(outer.get()));
  ASSERT_TRUE(enterDriverLock(outer.get()));
  call(file.get(), op::FILENAME);
  EXPECT_EQ(Qor$ERRORCODE(), 90);
  EXPECT_EQ(driverLockDepth(), 2u);
  leaveDriverLock(true);
  leaveDriverLock(true);
  EXPECT_EQ(driverLockDepth(), 0u);
  file->declaredName = name;
}

// A fault while the control block is being made leaves a half-made block behind (no texts,
// nothing bound). It is marked for disposal, so the next call starts from a fresh one.
TEST(Fault, FaultWhileTheBlockIsMadeLeavesItForDisposal) {
  driver_test::ScratchFolder scratch;
  Declared file(textFile(scratch.write("half.txt", "line\r\n")));
  const HostString name = file->declaredName;
  file->declaredName = {reinterpret_cast<char*>(16), -1};
  call(file.get(), op::OPEN, {0x42});
  ASSERT_EQ(Qor$ERRORCODE(), 90);
  ASSERT_NE(file.block(), nullptr);
  EXPECT_EQ(+file.block()->disposePending, 1);
  file->declaredName = name;

  call(file.get(), op::OPEN, {0x42});
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  ASSERT_NE(file.block(), nullptr);
  EXPECT_EQ(+file.block()->disposePending, 0);
  EXPECT_STREQ(file.block()->fileName, name.text);
  EXPECT_NE(+file.block()->trace, nullptr);
  call(file.get(), op::CLOSE);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
}

// A fault in a nested call (the RELEASE a block marked for disposal gets) is reported by the
// inner frame; the outer call goes on and builds a fresh block.
TEST(Fault, FaultInNestedCallIsReportedAndOuterCallContinues) {
  Declared file(textFile("nested.txt"));
  call(file.get(), op::FILENAME);
  popText();
  Drv_FCB* old = file.block();
  ASSERT_NE(old, nullptr);
  TraceFile* trace = old->trace;
  old->trace = reinterpret_cast<TraceFile*>(16);  // the nested RELEASE faults on it
  old->disposePending = 1;

  Qor$clearerror();
  ASCII(op::FILENAME, file.get(), nullptr);
  EXPECT_EQ(Qor$ERRORCODE(), 90);  // the inner report stays; the outer call succeeded
  EXPECT_EQ(popText(), "nested.txt");
  ASSERT_NE(file.block(), nullptr);
  EXPECT_NE(file.block(), old);
  EXPECT_EQ(+file.block()->disposePending, 0);

  // The faulted RELEASE left the old block behind; give it back through a copy of the
  // declaration.
  old->trace = trace;
  HostFile copy = *file.get();
  copy.controlBlock = old;
  Slot zero[1] = {0};
  ASCII(op::RELEASE, &copy, zero);
}

}  // namespace
