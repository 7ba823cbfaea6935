// A real file-size limit (RLIMIT_FSIZE, set in a child process): a write that starts exactly
// at the limit answers 5 and ends nothing, so the program goes on and another file's buffered
// lines still reach the disk. The host's start-up ignores SIGXFSZ only while the signal has
// its default action: a handler the program installed keeps running.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/startup.h"
#include "reliability_support.h"

namespace reliability {
namespace {

constexpr rlim_t kLimit = 4096;
// Lines of 8 bytes up to exactly the limit.
std::string fullFile() {
  std::string bytes;
  while (bytes.size() < kLimit) bytes += "abcdef\r\n";
  return bytes;
}
const std::string kFullFile = fullFile();

// Runs body in a child process and answers how it ended: its exit code, or 128 + the signal
// that ended it.
int runChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a program's start-up does: SIGXFSZ as the program left it, then the host's start-up
// (which the driver library's load runs), then the limit.
bool startWithLimit() {
  ModuleDescriptor module{"LIMIT", nullptr, 0, 0, nullptr};
  if (__sysinit(nullptr, &module, nullptr) != 1) return false;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = kLimit;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

int32_t add(Declared& file, const char* text) {
  file.setRecord(text);
  Qor$FILE_ADD(file.get());
  return Qor$ERRORCODE();
}

TEST(FileSizeLimit, AWriteAtTheLimitFailsAndTheProgramGoesOn) {
  ScratchFolder folder;
  const std::string shared = folder.write("shared.txt", kFullFile);
  const std::string buffered = folder.write("buffered.txt", kFullFile);
  const std::string other = folder.write("other.txt", "");
  const int ended = runChild([&] {
    signal(SIGXFSZ, SIG_DFL);
    if (!startWithLimit()) return 10;
    Declared sharedFile(shared);
    Declared bufferedFile(buffered);
    Declared otherFile(other);
    Qor$FILE_OPEN(otherFile.get(), kReadWriteDenyWrite);
    if (Qor$ERRORCODE() != 0 || add(otherFile, "CONFIRMED") != 0) return 11;
    Qor$FILE_OPEN(sharedFile.get(), kReadWriteDenyNone);
    if (Qor$ERRORCODE() != 0) return 12;
    if (add(sharedFile, "PAST") != kIoFailure) return 13;  // one write at the limit
    Qor$FILE_OPEN(bufferedFile.get(), kReadWriteDenyWrite);
    if (Qor$ERRORCODE() != 0 || add(bufferedFile, "PAST") != 0) return 14;
    Qor$FILE_FLUSH(bufferedFile.get());  // the window's write-back starts at the limit
    if (Qor$ERRORCODE() != kIoFailure) return 15;
    Qor$FILE_CLOSE(otherFile.get());
    return Qor$ERRORCODE() == 0 ? 0 : 16;
  });
  EXPECT_EQ(ended, 0) << "128 + " << SIGXFSZ << " is the signal";
  EXPECT_EQ(diskBytes(shared), kFullFile);
  EXPECT_EQ(diskBytes(buffered), kFullFile);
  EXPECT_EQ(diskBytes(other), "CONFIRMED\r\n");
}

volatile sig_atomic_t handled = 0;
void onFileSizeSignal(int) {
  handled = 1;
}

TEST(FileSizeLimit, AProgramsOwnHandlerIsKept) {
  ScratchFolder folder;
  const std::string shared = folder.write("shared.txt", kFullFile);
  const int ended = runChild([&] {
    signal(SIGXFSZ, onFileSizeSignal);
    if (!startWithLimit()) return 10;
    struct sigaction now {};
    sigaction(SIGXFSZ, nullptr, &now);
    if (now.sa_handler != onFileSizeSignal) return 11;
    Declared file(shared);
    Qor$FILE_OPEN(file.get(), kReadWriteDenyNone);
    if (Qor$ERRORCODE() != 0 || add(file, "PAST") != kIoFailure) return 12;
    return handled ? 0 : 13;
  });
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(diskBytes(shared), kFullFile);
}

}  // namespace
}  // namespace reliability
