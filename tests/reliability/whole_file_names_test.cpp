// What the whole-file operations do with names that are not what they look like: a target
// that another program creates while RENAME or COPY runs is kept (forced with a real second
// process between the look and the move), a name that is not a regular file is refused at
// once and never waited on, and the look for open handles fails closed when it cannot be made
// (too few descriptors left, in a child process under a low RLIMIT_NOFILE).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/os/os_calls.h"
#include "reliability_support.h"

namespace reliability {
namespace {

constexpr int32_t kNotAFile = 1;

int32_t answerOf(const std::function<void()>& statement) {
  statement();
  return Qor$ERRORCODE();
}

int32_t addLine(Declared& file, const char* text) {
  file.setRecord(text);
  Qor$FILE_ADD(file.get());
  return Qor$ERRORCODE();
}

// The other program: waits for "go", then creates `target` with the host, adds a line,
// flushes and closes it (each answering 0), and says so with 'd'.
struct LateCreator {
  pid_t pid = -1;
  int go = -1;
  int done = -1;

  explicit LateCreator(const std::string& target) {
    int toChild[2];
    int toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    pid = spawn([&] {
      char signal = 0;
      if (read(toChild[0], &signal, 1) != 1) return 2;
      Declared late(target);
      bool confirmed = answerOf([&] { Qor$FILE_CREATE(late.get()); }) == 0 &&
                       answerOf([&] { Qor$FILE_OPEN(late.get(), kReadWriteDenyNone); }) == 0 &&
                       addLine(late, "LATE") == 0 &&
                       answerOf([&] { Qor$FILE_FLUSH(late.get()); }) == 0 &&
                       answerOf([&] { Qor$FILE_CLOSE(late.get()); }) == 0;
      const char reply = confirmed ? 'd' : 'x';
      return write(toParent[1], &reply, 1) == 1 ? 0 : 3;
    });
    close(toChild[0]);
    close(toParent[1]);
    go = toChild[1];
    done = toParent[0];
  }
  ~LateCreator() {
    close(go);
    close(done);
    if (pid > 0) exitCodeOf(pid);
  }
  // Lets the other program run and waits until it has confirmed its line.
  char run() const {
    char reply = 0;
    if (write(go, "g", 1) != 1 || read(done, &reply, 1) != 1) return 0;
    return reply;
  }
};

// The statement under test looks at the target and finds nothing; at that moment (the hooked
// call) the other program creates the target and confirms its line.
const LateCreator* racer = nullptr;
std::string raced;
char racerReply = 0;

void raceIfAbsent(const char* path, bool failed) {
  if (!failed || errno != ENOENT || !racer || raced != path) return;
  const int savedErrno = errno;
  racerReply = racer->run();
  racer = nullptr;
  errno = savedErrno;
}

int statThenRace(const char* path, struct stat* status) {
  const int result = host::realOsCalls().stat(path, status);
  raceIfAbsent(path, result != 0);
  return result;
}

int openThenRace(const char* path, int flags, mode_t mode) {
  const int fd = host::realOsCalls().open(path, flags, mode);
  raceIfAbsent(path, fd < 0);
  return fd;
}

class WholeFileNames : public ::testing::Test {
 protected:
  size_t entries() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      (void)entry;
      ++count;
    }
    return count;
  }
  ScratchFolder folder_;
  std::string source_ = folder_.write("source.txt", "SOURCE\r\n");
};

// Each round forks a fresh other program; 20 rounds of each statement, every one forced.
TEST_F(WholeFileNames, ATargetCreatedAfterTheLookIsKeptAndTheStatementAnswers5) {
  struct Case {
    const char* name;
    void (*hook)();
    void (*statement)(HostFile*, const char*);
    const char* sourceAfter;  // the source's bytes afterwards
  } cases[] = {
      {"RENAME", [] { host::osCalls().stat = statThenRace; },
       [](HostFile* file, const char* to) { Qor$FILE_RENAME(file, to); }, "SOURCE\r\n"},
      // The move between file systems is a copy and then the removal of the source.
      {"RENAME across file systems",
       [] {
         host::osCalls().stat = statThenRace;
         host::osCalls().renameNoReplace = [](const char*, const char*) {
           errno = EXDEV;
           return -1;
         };
       },
       [](HostFile* file, const char* to) { Qor$FILE_RENAME(file, to); }, "SOURCE\r\n"},
      {"COPY", [] { host::osCalls().open = openThenRace; },
       [](HostFile* file, const char* to) { Qor$FILE_COPY(file, to); }, "SOURCE\r\n"},
  };
  for (const Case& entry : cases) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(entry.name) + " round " + std::to_string(round));
      const std::string target = folder_.path("target.txt");
      unlink(target.c_str());
      LateCreator creator(target);
      ASSERT_GT(creator.pid, 0);
      racer = &creator;
      raced = target;
      racerReply = 0;
      Declared source(source_);
      entry.hook();
      entry.statement(source.get(), target.c_str());
      host::osCalls() = host::realOsCalls();
      const int32_t answer = Qor$ERRORCODE();
      ASSERT_EQ(racerReply, 'd') << "the race was not forced";
      EXPECT_EQ(answer, kIoFailure);
      EXPECT_EQ(folder_.bytes("target.txt"), "LATE\r\n");
      EXPECT_EQ(folder_.bytes("source.txt"), entry.sourceAfter);
      EXPECT_EQ(entries(), 2u) << "a temporary file was left";
      if (HasFailure()) return;
    }
  }
}

// A COPY killed while it writes its bytes (forced: its first write tells the test and waits)
// leaves no temporary file behind, and the next COPY works.
int copyReached = -1;
int copyWaits = -1;
ssize_t pwriteThenWait(int fd, const void* bytes, size_t count, off_t offset) {
  char signal = 'w';
  if (write(copyReached, &signal, 1) == 1) (void)read(copyWaits, &signal, 1);
  return host::realOsCalls().pwrite(fd, bytes, count, offset);
}

TEST_F(WholeFileNames, AKilledCopyLeavesNoTemporaryFile) {
  const std::string large = folder_.write("large.txt", std::string(200000, 'x') + "\r\n");
  const std::string target = folder_.path("copy.txt");
  int reached[2];
  int waits[2];
  ASSERT_EQ(pipe(reached), 0);
  ASSERT_EQ(pipe(waits), 0);
  const pid_t child = spawn([&] {
    copyReached = reached[1];
    copyWaits = waits[0];
    host::osCalls().pwrite = pwriteThenWait;
    Declared source(large);
    Qor$FILE_COPY(source.get(), target.c_str());
    return 0;
  });
  char signal = 0;
  ASSERT_EQ(read(reached[0], &signal, 1), 1);
  kill(child, SIGKILL);
  EXPECT_EQ(exitCodeOf(child), 128 + SIGKILL);
  for (int end : {reached[0], reached[1], waits[0], waits[1]}) close(end);
  EXPECT_EQ(entries(), 2u) << "a temporary file was left";  // source.txt and large.txt
  Declared source(large);
  EXPECT_EQ(answerOf([&] { Qor$FILE_COPY(source.get(), target.c_str()); }), 0);
  EXPECT_EQ(folder_.bytes("copy.txt").size(), 200002u);
  EXPECT_EQ(entries(), 3u);
}

// Where nothing appears, both still work and COPY still replaces a target that was there.
TEST_F(WholeFileNames, WithoutARaceRenameMovesAndCopyReplaces) {
  Declared source(source_);
  folder_.write("old.txt", "OLD\r\n");
  EXPECT_EQ(answerOf([&] { Qor$FILE_COPY(source.get(), folder_.path("old.txt").c_str()); }), 0);
  EXPECT_EQ(folder_.bytes("old.txt"), "SOURCE\r\n");
  EXPECT_EQ(answerOf([&] { Qor$FILE_COPY(source.get(), folder_.path("new.txt").c_str()); }), 0);
  EXPECT_EQ(folder_.bytes("new.txt"), "SOURCE\r\n");
  EXPECT_EQ(answerOf([&] { Qor$FILE_RENAME(source.get(), folder_.path("moved.txt").c_str()); }), 0);
  EXPECT_EQ(folder_.bytes("moved.txt"), "SOURCE\r\n");
  EXPECT_EQ(folder_.bytes("source.txt"), "<missing>");
  EXPECT_EQ(entries(), 3u);
}

// A pipe, a socket and a device other than the null device are refused (1, "Not a regular
// file") by every statement that names them, and left where they are. The checks run in a
// child under an alarm: an open that waits for the other end of a pipe fails the test (the
// alarm ends the child) instead of hanging it.
TEST_F(WholeFileNames, NamesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  const std::string fifo = folder_.path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketName = folder_.path("socket");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketName.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketName.c_str(), socketName.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string plain = folder_.path("plain.txt");
  folder_.write("plain.txt", "PLAIN\r\n");

  const pid_t child = spawn([&] {
    alarm(20);
    int failures = 0;
    auto expect = [&](const char* what, const std::string& name, int32_t answer, int32_t wanted) {
      if (answer == wanted) return;
      std::fprintf(stderr, "%s of %s answered %d, not %d\n", what, name.c_str(), answer, wanted);
      ++failures;
    };
    for (const std::string& name : {fifo, socketName, std::string("/dev/zero")}) {
      for (const int32_t mode : {0x40, 0x41, 0x42, 0x20, 0x12}) {
        Declared file(name);
        expect("OPEN", name, answerOf([&] { Qor$FILE_OPEN(file.get(), mode); }), kNotAFile);
        expect("EMPTY", name, answerOf([&] { Qor$FILE_EMPTY(file.get()); }), 37);
      }
      Declared file(name);
      Declared regular(plain);
      const std::string target = folder_.path("target.txt");
      expect("COPY from", name, answerOf([&] { Qor$FILE_COPY(file.get(), target.c_str()); }),
             kNotAFile);
      expect("RENAME", name, answerOf([&] { Qor$FILE_RENAME(file.get(), target.c_str()); }),
             kNotAFile);
      if (name != "/dev/zero") {
        expect("COPY onto", name, answerOf([&] { Qor$FILE_COPY(regular.get(), name.c_str()); }),
               kNotAFile);
        expect("CREATE", name, answerOf([&] { Qor$FILE_CREATE(file.get()); }), kNotAFile);
        expect("REMOVE", name, answerOf([&] { Qor$FILE_REMOVE(file.get()); }), kNotAFile);
      }
      struct stat status;
      if (lstat(target.c_str(), &status) == 0) {
        std::fprintf(stderr, "a statement on %s made the target\n", name.c_str());
        ++failures;
      }
    }
    return failures;
  });
  EXPECT_EQ(exitCodeOf(child), 0);
  struct stat status;
  EXPECT_EQ(lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(lstat(socketName.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_STREQ(Qor$ErrorText(kNotAFile),
               "Not a regular file (a pipe, socket, terminal or other device)");
  close(listener);
}

// The null device is served as an empty file that takes what is written.
TEST_F(WholeFileNames, TheNullDeviceOpensAsAnEmptyFile) {
  Declared file("/dev/null");
  ASSERT_EQ(answerOf([&] { Qor$FILE_OPEN(file.get(), kReadWriteDenyNone); }), 0);
  Qor$FILE_SETf(file.get());
  EXPECT_EQ(answerOf([&] { Qor$FILE_NEXT(file.get()); }), kNoRecord);
  EXPECT_EQ(addLine(file, "GONE"), 0);
  EXPECT_EQ(answerOf([&] { Qor$FILE_CLOSE(file.get()); }), 0);
}

// The null device is every program's: REMOVE and RENAME of it answer 5 and COPY onto it
// throws the copy away; it stays a device. (A node of its own in the scratch folder, so that
// a fault here cannot take the machine's.)
TEST_F(WholeFileNames, TheNullDeviceIsNeitherRemovedNorMovedNorReplaced) {
  const std::string null = folder_.path("null");
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "no device node can be made here";
  }
  Declared device(null);
  Declared source(source_);
  EXPECT_EQ(answerOf([&] { Qor$FILE_REMOVE(device.get()); }), kIoFailure);
  EXPECT_EQ(answerOf([&] { Qor$FILE_RENAME(device.get(), folder_.path("moved").c_str()); }),
            kIoFailure);
  EXPECT_EQ(answerOf([&] { Qor$FILE_COPY(source.get(), null.c_str()); }), 0);
  struct stat status;
  ASSERT_EQ(lstat(null.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(entries(), 2u);  // the source and the device: no copy, no temporary file
}

// With no descriptor left for the look, REMOVE, RENAME, COPY onto and CREATE of a file that
// another declaration holds open answer an error and leave it with its lines; before, the
// failed look counted as "nobody holds it".
TEST_F(WholeFileNames, TheLookForOpenHandlesFailsClosed) {
  const std::string held = folder_.write("held.txt", "HELD\r\n");
  const pid_t child = spawn([&] {
    Declared holder(held);
    Declared byName(held);
    Declared source(source_);
    if (answerOf([&] { Qor$FILE_SHARE(holder.get(), kReadWriteDenyNone); }) != 0) return 10;
    if (addLine(holder, "CONFIRMED") != 0) return 11;
    if (answerOf([&] { Qor$FILE_FLUSH(holder.get()); }) != 0) return 12;
    // The lowest free descriptor becomes the limit: every further open fails with EMFILE.
    const int lowest = dup(0);
    if (lowest < 0) return 13;
    close(lowest);
    rlimit before = {};
    if (getrlimit(RLIMIT_NOFILE, &before) != 0) return 14;
    const rlimit limit = {static_cast<rlim_t>(lowest), before.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 14;
    if (open("/dev/null", O_RDONLY) >= 0 || errno != EMFILE) return 15;
    int code = 0;
    if (answerOf([&] { Qor$FILE_REMOVE(byName.get()); }) == 0) code |= 1 << 0;
    const std::string moved = folder_.path("moved.txt");
    if (answerOf([&] { Qor$FILE_RENAME(byName.get(), moved.c_str()); }) == 0) code |= 1 << 1;
    if (answerOf([&] { Qor$FILE_COPY(source.get(), held.c_str()); }) == 0) code |= 1 << 2;
    if (answerOf([&] { Qor$FILE_CREATE(byName.get()); }) == 0) code |= 1 << 3;
    // The descriptors back for what follows (the sanitizers' checks open files of their own).
    if (setrlimit(RLIMIT_NOFILE, &before) != 0) return 16;
    return code;
  });
  EXPECT_EQ(exitCodeOf(child), 0) << "bit 0 REMOVE, 1 RENAME, 2 COPY, 3 CREATE answered 0";
  EXPECT_EQ(folder_.bytes("held.txt"), "HELD\r\nCONFIRMED\r\n");
  EXPECT_EQ(folder_.bytes("moved.txt"), "<missing>");
}

}  // namespace
}  // namespace reliability
