// A program waiting for a lock held by another handle of the file, or by another process:
// the timed LOCK retries until its deadline, logs each failed attempt in the file's trace and
// pauses after it, reports the last error, and takes the lock once the other side lets go.
// The host's clock and pause are replaced, so no test waits in earnest.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "records_fixture.h"

namespace {

using namespace records_test;

constexpr int32_t kLockedElsewhere = 32;
constexpr const char* kRetryLine = "Locking failed with error 32";
constexpr const char* kLogFileProperty = "29443";  // 0x7303: log to the named file

class TimedLock : public ::testing::Test {
 protected:
  static inline int32_t now = 0;
  static inline std::vector<int32_t> pauses;
  static inline std::function<void()> duringPause;
  static int32_t fakeClock() { return now; }
  static void fakeDelay(int32_t units) {
    pauses.push_back(units);
    now += 100;  // one second per pause, as the real one
    if (duringPause) duringPause();
  }

  void SetUp() override {
    now = 5000;
    pauses.clear();
    duringPause = nullptr;
    host::setClockFunction(fakeClock);
    host::setDelayFunction(fakeDelay);
    path_ = scratch_.write("shared.txt", "one\r\ntwo\r\n");
    log_ = scratch_.path("lock.log");
    waiter_ = declare(path_);
    ASSERT_EQ(answer(Qor$FILE_SHARE(waiter_.get(), kReadWriteDenyNone)).error, 0);
    Qor$FILE_SETPROP(waiter_.get(), kLogFileProperty, 0, log_.c_str(), -1);
    ASSERT_EQ(Qor$ERRORCODE(), 0);
  }
  void TearDown() override {
    duringPause = nullptr;
    host::setClockFunction(nullptr);
    host::setDelayFunction(nullptr);
  }

  std::vector<std::string> logLines() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t retryLines() const {
    size_t count = 0;
    for (const std::string& line : logLines()) {
      if (line.size() >= std::strlen(kRetryLine) &&
          line.compare(line.size() - std::strlen(kRetryLine), std::string::npos, kRetryLine) == 0) {
        ++count;
      }
    }
    return count;
  }

  Scratch scratch_;
  std::string path_;
  std::string log_;
  Declared waiter_;
};

TEST_F(TimedLock, RetriesUntilTheDeadlineThenTakesTheFreedLock) {
  Declared holder = declare(path_);
  ASSERT_EQ(answer(Qor$FILE_SHARE(holder.get(), kReadWriteDenyNone)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_LOCKf(holder.get())).error, 0);

  // Three seconds: attempts at 0, 1 and 2 seconds, each logged and followed by a pause.
  EXPECT_EQ(answer(Qor$FILE_LOCKfi(waiter_.get(), 3)).error, kLockedElsewhere);
  EXPECT_EQ(pauses, (std::vector<int32_t>{1000, 1000, 1000}));
  EXPECT_EQ(retryLines(), 3u);
  const std::vector<std::string> lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("LOCK(seconds) error=32"), std::string::npos) << lines.back();

  // Reading and writing are not locking: they go on while the other handle holds the lock.
  ASSERT_EQ(answer(Qor$FILE_SETf(waiter_.get())).error, 0);
  EXPECT_EQ(read(waiter_.get(), Qor$FILE_NEXT(waiter_.get())), (Read{0, "one"}));

  ASSERT_EQ(answer(Qor$FILE_UNLOCK(holder.get())).error, 0);
  pauses.clear();
  EXPECT_EQ(answer(Qor$FILE_LOCKfi(waiter_.get(), 3)).error, 0);
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(retryLines(), 3u);
  // Now the holder is the one locked out.
  EXPECT_EQ(answer(Qor$FILE_LOCKfi(holder.get(), 0)).error, kLockedElsewhere);
  EXPECT_EQ(answer(Qor$FILE_UNLOCK(waiter_.get())).error, 0);
}

TEST_F(TimedLock, SucceedsAsSoonAsTheOtherHandleUnlocks) {
  Declared holder = declare(path_);
  ASSERT_EQ(answer(Qor$FILE_SHARE(holder.get(), kReadWriteDenyNone)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_LOCKf(holder.get())).error, 0);
  duringPause = [&] {
    if (pauses.size() == 2) Qor$FILE_UNLOCK(holder.get());
  };
  EXPECT_EQ(answer(Qor$FILE_LOCKfi(waiter_.get(), 30)).error, 0);
  EXPECT_EQ(pauses.size(), 2u);
  EXPECT_EQ(retryLines(), 2u);
  EXPECT_NE(logLines().back().find("LOCK(seconds) error=0"), std::string::npos);
}

// The lock byte also keeps out another process. The child holds the lock until the parent
// writes to the pipe.
TEST_F(TimedLock, WaitsForAnotherProcess) {
  int locked[2];
  int release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(locked[0]);
    close(release[1]);
    int status = 1;
    {
      Declared holder = declare(path_);
      Qor$FILE_SHARE(holder.get(), kReadWriteDenyNone);
      if (Qor$ERRORCODE() == 0) Qor$FILE_LOCKf(holder.get());
      const char reply = Qor$ERRORCODE() == 0 ? 'L' : 'E';
      if (write(locked[1], &reply, 1) == 1 && reply == 'L') {
        char go = 0;
        if (::read(release[0], &go, 1) == 1) {
          Qor$FILE_UNLOCK(holder.get());
          status = Qor$ERRORCODE() == 0 ? 0 : 2;
        }
      }
    }
    _exit(status);
  }
  close(locked[1]);
  close(release[0]);
  char state = 0;
  ASSERT_EQ(::read(locked[0], &state, 1), 1);
  ASSERT_EQ(state, 'L');

  EXPECT_EQ(answer(Qor$FILE_LOCKfi(waiter_.get(), 1)).error, kLockedElsewhere);
  EXPECT_EQ(pauses.size(), 1u);
  EXPECT_EQ(retryLines(), 1u);

  ASSERT_EQ(write(release[1], "u", 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(answer(Qor$FILE_LOCKfi(waiter_.get(), 1)).error, 0);
  EXPECT_EQ(retryLines(), 1u);
  EXPECT_EQ(answer(Qor$FILE_UNLOCK(waiter_.get())).error, 0);
  close(locked[0]);
  close(release[1]);
}

}  // namespace
