// The steps of the record and whole-file operations that the dispatcher carries out itself:
// open and share bookkeeping, UNLOCK's sharing rule, the lock waits, the name, the answers of
// KEYNUMBER, CLEAR and ENTRYADDRESS, the no-op codes and the name checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/registration.h"
#include "driver_support.h"
#include "host/clock.h"
#include "host/errors.h"
#include "host/operations.h"
#include "host/state.h"
#include "host/string_stack.h"
#include "host/trace_file.h"

namespace {

using driver_test::call;
using driver_test::Declared;
using driver_test::popText;
using driver_test::ScratchFolder;
using driver_test::textFile;

// lastOpenMode keeps the mode as passed, while the host is given the effective one: mode 0 is
// remembered as 0 and registered as 0x40.
TEST(OpenAndShare, ModeDecidesTheAccessBitsAndTheRegisteredMode) {
  struct Case {
    int32_t code;
    int32_t mode;
    int32_t registered;
    bool writeAccess;
    bool denyWrite;
    // UNLOCK works the flag out again from the open mode. Mode 0x30 sets denyWrite at opening and
    // loses it here, while 0x10, 0x21 and 0x22 keep it.
    bool denyWriteAfterUnlock;
  };
  const Case cases[] = {
      {op::OPEN, 0x00, 0x40, false, false, false}, {op::OPEN, 0x22, 0x22, true, true, true},
      {op::SHARE, 0x42, 0x42, true, false, false}, {op::OPEN, 0x30, 0x30, false, true, false},
      {op::SHARE, 0x10, 0x10, false, true, true},  {op::SHARE, 0x21, 0x21, true, true, true},
  };
  ScratchFolder folder;
  const std::string path = folder.write("modes.txt", "line\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << " mode " << c.mode);
    Declared file(textFile(path));
    call(file.get(), c.code, {c.mode});
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    Drv_FCB* block = file.block();
    EXPECT_EQ(+block->lastOpenMode, c.mode);
    EXPECT_EQ(host::activeMode(file.get()), c.registered);
    EXPECT_EQ((block->stateFlags & state::writeAccess) != 0, c.writeAccess);
    EXPECT_EQ((block->stateFlags & state::denyWrite) != 0, c.denyWrite);
    call(file.get(), op::UNLOCK);
    EXPECT_EQ(Qor$ERRORCODE(), 0);
    EXPECT_EQ((block->stateFlags & state::denyWrite) != 0, c.denyWriteAfterUnlock);
    call(file.get(), op::CLOSE);
    EXPECT_EQ(Qor$ERRORCODE(), 0);
  }
}

// OPEN and SHARE need a declared name that is not empty. COPY and RENAME need both the declared
// name and a pushed target, so each is tried with one of the two missing.
TEST(Names, MissingNamesAnswer45) {
  struct Case {
    int32_t code;
    const char* declared;  // null: the declaration has no name text
    const char* target;    // pushed as A; null: nothing pushed
  };
  const Case cases[] = {
      {op::OPEN, "", nullptr},
      {op::SHARE, "", nullptr},
      {op::REMOVE, nullptr, nullptr},
      {op::COPY, nullptr, "copy.txt"},
      {op::COPY, "named.txt", nullptr},
      {op::RENAME, nullptr, "other.txt"},
      {op::RENAME, "named.txt", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << " " << (c.declared ? c.declared : "(none)"));
    Declared file(textFile(c.declared ? c.declared : ""));
    const HostString declared = file->declaredName;
    // Declared is always built with real text; the null name is put in afterwards and the original
    // restored at the end of the pass, before `file` is destroyed.
    if (!c.declared) file->declaredName = {nullptr, 0};
    // Starting from an empty stack lets the depth check below prove that the pushed target was
    // consumed even though the operation failed.
    Qor$StackClear();
    if (c.target) Qor$PushString(c.target, -1);
    call(file.get(), c.code, {0});
    EXPECT_EQ(Qor$ERRORCODE(), 45);
    EXPECT_EQ(Qor$StackDepth(), 0);  // A was taken and released
    file->declaredName = declared;
  }
}

// An open file answers from its block, so changing the declaration has no effect until CLOSE;
// after that the declared name is read again.
TEST(FileName, OpenFileAnswersTheNameInUse) {
  ScratchFolder folder;
  const std::string path = folder.write("inuse.txt", "x\r\n");
  Declared file(textFile(path));
  call(file.get(), op::OPEN, {0});
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  std::string other = "elsewhere.txt";
  const HostString declared = file->declaredName;
  file->declaredName = {other.data(), -1};
  call(file.get(), op::FILENAME);
  EXPECT_EQ(popText(), path);
  call(file.get(), op::CLOSE);
  call(file.get(), op::FILENAME);
  EXPECT_EQ(popText(), "elsewhere.txt");
  // `other` is destroyed before `file`, so without this the declaration would be left pointing at
  // freed text during its cleanup.
  file->declaredName = declared;
}

TEST(Answers, KeyNumberClearEntryAddressAndNoOps) {
  Declared file(textFile("answers.txt", 8));
  // The first operation on a declaration creates its control block, which the lines below modify
  // directly.
  call(file.get(), op::FILENAME);
  popText();
  Drv_FCB* block = file.block();

  EXPECT_EQ(call(file.get(), op::KEYNUMBER), 0u);
  Drv_KCB keys[3] = {};
  block->keys = keys;
  block->keyCount = 3;
  // KEYNUMBER is one-based: a current key at index 2 answers 3, and having no current key answers
  // 0.
  block->orderKey = &keys[2];
  EXPECT_EQ(call(file.get(), op::KEYNUMBER), 3u);
  // The keys live on this test's stack, so the block must let go of them before the declaration is
  // released.
  block->orderKey = nullptr;
  block->keys = nullptr;
  block->keyCount = 0;

  // The slot's character fills the whole 8-byte record buffer.
  call(file.get(), op::CLEAR, {'x'});
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(std::string(file->hostRecordBuffer, 8), "xxxxxxxx");

  EXPECT_EQ(call(file.get(), op::ENTRYADDRESS), reinterpret_cast<EntryResult>(&ASCII));

  // These codes answer 0 and raise no error, even with a block present.
  for (int32_t code : {35, 39, 92, 93, 95, 108}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(call(file.get(), code), 0u);
    EXPECT_EQ(Qor$ERRORCODE(), 0);
  }
}

// Both the test program and the library define ASCII. The library must answer its own address, not
// the one the previous test compares with.
TEST(Answers, LoadedLibraryAnswersItsOwnEntryAddress) {
  std::string problem;
  const DrvReg* driver = driver_test::loadedDriver(&problem);
  ASSERT_NE(driver, nullptr) << problem;
  Declared file(textFile("entry.txt"), driver);
  EXPECT_EQ(call(file.get(), op::ENTRYADDRESS),
            reinterpret_cast<EntryResult>(driver->entryAddress));
  EXPECT_EQ(Qor$ERRORCODE(), 0);
}

// Position texts shorter than four bytes are handed on with their length; nothing reads past
// them (the sanitizer build would see it), and RESET keeps its own copy of the text.
TEST(Positions, ShortPositionTextsAreNeverOverread) {
  ScratchFolder folder;
  const std::string path = folder.write("short.txt", "A\r\nB\r\n");
  Declared file(textFile(path));
  call(file.get(), op::OPEN, {0});
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  // A full text is copied for a snapshot to replay; a short one names no record, is refused
  // with 33 and leaves the last copy as it was.
  const std::string full("\x04\x00\x00\x00", 4);
  // The full text comes first so that a copy exists when the short ones are refused; the checks
  // below then find those same 4 bytes after every pass.
  for (const std::string& text : {full, std::string("\x04", 1), std::string("\x04\x00", 2), full}) {
    SCOPED_TRACE(text.size());
    Qor$PushString(text.data(), static_cast<int32_t>(text.size()));
    call(file.get(), op::RESET);
    EXPECT_EQ(Qor$ERRORCODE(), text.size() < 4 ? 33 : 0);
    Drv_FCB* block = file.block();
    ASSERT_EQ(+block->resetPositionLength, full.size());
    EXPECT_EQ(std::memcmp(block->resetPosition, full.data(), full.size()), 0);
    // RESET has taken its text off the stack, so REGET needs a push of its own. The depth of 0
    // afterwards shows that both consumed theirs, refused or not.
    Qor$PushString(text.data(), static_cast<int32_t>(text.size()));
    call(file.get(), op::REGET);
    EXPECT_EQ(Qor$ERRORCODE(), text.size() < 4 ? 33 : 0);
    EXPECT_EQ(Qor$StackDepth(), 0);
  }
}

// The timed LOCK against a lock held through a second declaration of the same file: every
// failed attempt is logged (while the trace is on) and followed by a pause, until the clock
// passes the deadline.
class TimedLock : public ::testing::Test {
 protected:
  // Static because the host takes plain function pointers for the clock and the delay. The values
  // therefore outlive each test, and SetUp has to reset them.
  static int32_t now;
  static std::vector<int32_t> pauses;
  static int32_t fakeClock() { return now; }
  static void fakeDelay(int32_t units) {
    pauses.push_back(units);
    // The clock moves only here, by a fixed step whatever pause is requested, so the number of
    // attempts is exact and no real time passes.
    now += 50;  // half a second per pause
  }

  void SetUp() override {
    now = 1000;
    pauses.clear();
    host::setClockFunction(fakeClock);
    host::setDelayFunction(fakeDelay);
    path_ = folder_.write("locked.txt", "one\r\n");
    log_ = folder_.path("lock.log");
    holder_ = std::make_unique<Declared>(textFile(path_));
    waiter_ = std::make_unique<Declared>(textFile(path_));
    // Mode 0x42 denies nothing to others, so both declarations can have the file open and only the
    // LOCK stands between them.
    call(holder_->get(), op::SHARE, {0x42});
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    call(waiter_->get(), op::SHARE, {0x42});
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    call(holder_->get(), op::LOCK);
    ASSERT_EQ(Qor$ERRORCODE(), 0);
  }
  void TearDown() override {
    // The declarations are released while the fake clock is still installed and the scratch folder
    // still exists.
    waiter_.reset();
    holder_.reset();
    host::setClockFunction(nullptr);
    host::setDelayFunction(nullptr);
  }
  size_t retryLines() const {
    size_t count = 0;
    for (const std::string& line : driver_test::lines(log_)) {
      if (line.find("Locking failed with error 32") != std::string::npos) ++count;
    }
    return count;
  }

  ScratchFolder folder_;
  std::string path_;
  std::string log_;
  std::unique_ptr<Declared> holder_;
  std::unique_ptr<Declared> waiter_;
};

int32_t TimedLock::now = 0;
std::vector<int32_t> TimedLock::pauses;

TEST_F(TimedLock, RetriesUntilTheDeadlineLoggingEachFailure) {
  struct Case {
    int32_t seconds;
    bool logging;
    size_t attempts;
  };
  // At 100 clock units a second, 2 seconds from 1000 end at 1200. Attempts fall at 1000, 1050,
  // 1100 and 1150, and the fourth pause reaches the deadline. Zero seconds still gives one attempt
  // and one pause.
  const Case cases[] = {{2, true, 4}, {0, true, 1}, {2, false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seconds << "s logging " << c.logging);
    // Lines left by the previous case would be counted again, and the case without logging must
    // find none at all.
    std::remove(log_.c_str());
    TraceFile* trace = waiter_->block()->trace;
    if (c.logging) {
      ASSERT_TRUE(trace->StartLogging(log_.c_str()));
    } else {
      trace->StopLogging();
      trace->traceActive = 0;
    }
    pauses.clear();
    // The clock is not set back between cases, so the deadline has to be counted from the moment
    // of this call.
    call(waiter_->get(), op::LOCK_TIMED, {c.seconds});
    EXPECT_EQ(Qor$ERRORCODE(), 32);
    EXPECT_EQ(pauses, std::vector<int32_t>(c.attempts, 1000));
    // Read before StopLogging, so each line must already have reached the file while the log is
    // open.
    EXPECT_EQ(retryLines(), c.logging ? c.attempts : 0u);
    trace->StopLogging();
    trace->traceActive = 0;
  }
}

// With the lock free the first attempt succeeds, so the 5 seconds allowed cause neither a pause
// nor a log line.
TEST_F(TimedLock, FreeLockIsTakenAtOnce) {
  call(holder_->get(), op::UNLOCK);
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  ASSERT_TRUE(waiter_->block()->trace->StartLogging(log_.c_str()));
  call(waiter_->get(), op::LOCK_TIMED, {5});
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(retryLines(), 0u);
  call(waiter_->get(), op::UNLOCK);
}

}  // namespace
