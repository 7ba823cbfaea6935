// Sharing modes and byte-range locks between handles of one process and of separate
// processes (real forked children).
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include "file_fixture.h"
#include "host/os/fault_injection.h"
#include "host/os/os_file.h"

namespace {

using file_fixture::FileTest;
using ShareLockTest = FileTest;

// A forked child that runs one piece of work, reports its answer, keeps everything it opened
// until the parent lets it go, and then exits (closing its handles).
class Child {
 public:
  // Forks and then blocks until the child has sent the answer of work(), so once the object exists
  // the work is done and the child still holds its handles. If a pipe cannot be made, no child
  // starts and both pid_ and answer_ stay -1.
  explicit Child(const std::function<int32_t()>& work) {
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Each side closes the pipe ends it does not use. With its own copy of the write end gone,
      // the child's read ends instead of waiting for ever if the parent dies.
      close(toChild[1]);
      close(toParent[0]);
      const int32_t answer = work();
      char go;
      // The read is what keeps the child, and so its open handles, alive until finish() writes the
      // one byte.
      if (write(toParent[1], &answer, sizeof answer) != sizeof answer ||
          read(toChild[0], &go, 1) != 1) {
        // _exit leaves at once, without running the exit handlers and test teardown copied from
        // the parent.
        _exit(2);
      }
      _exit(0);
    }
    close(toChild[0]);
    // Must come before the read below: while the parent held this write end, a child that died in
    // work() would leave that read waiting for ever.
    close(toParent[1]);
    release_ = toChild[1];
    // A short read becomes -1, which no test here expects as an answer.
    if (read(toParent[0], &answer_, sizeof answer_) != sizeof answer_) answer_ = -1;
    close(toParent[0]);
  }
  ~Child() { finish(); }

  int32_t answer() const { return answer_; }
  // Lets the child exit and waits for it; answers true when it ended normally.
  bool finish() {
    // Covers a child that never started (-1) and one already waited for (0), so the destructor can
    // follow an explicit finish().
    if (pid_ <= 0) return false;
    const bool written = write(release_, "x", 1) == 1;
    close(release_);
    int status = 0;
    // After this wait the child is gone and its handles are closed; tests that reopen the file
    // afterwards depend on that.
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int32_t answer_ = -1;
};

// Without a handle argument the number is dropped and a successful open cannot be closed. Callers
// leave it out only where the open should be refused, or in a child whose exit closes it.
int32_t openAnswer(const std::string& name, int32_t mode, uint32_t* handle = nullptr) {
  uint32_t local = 0;
  return __OsOpenFile(name.c_str(), handle ? handle : &local, mode);
}

// As the cases show, the low hex digit is the access (0 read, 1 write-only, 2 read/write) and the
// high one the sharing (1 deny all, 2 deny write, 3 deny read, 4 deny none). So 0x22 is
// read/write, deny write.
TEST_F(ShareLockTest, LaterOpensAreCheckedAgainstEarlierSharing) {
  const std::string name = put("a.txt", "shared");
  // An earlier open, then a later one: modes are access | sharing.
  struct Case {
    int32_t first, second, answer;
    const char* why;
  } cases[] = {
      {0x22, 0x02, 5, "deny write refuses a writer (sharing 0 counts as deny none)"},
      {0x22, 0x41, 5, "deny write refuses a write-only open"},
      {0x20, 0x40, 0, "deny write admits a reader"},
      {0x42, 0x42, 0, "deny none admits a writer"},
      {0x40, 0x41, 0, "deny none admits a write-only open"},
      {0x30, 0x40, 5, "deny read refuses a reader"},
      {0x30, 0x41, 0, "deny read admits a write-only open"},
      {0x10, 0x40, 5, "deny all refuses a reader"},
      {0x10, 0x41, 5, "deny all refuses a writer"},
      {0x42, 0x20, 5, "a later open may not deny writing while another writes"},
      {0x40, 0x30, 5, "a later open may not deny reading while another reads"},
      {0x40, 0x10, 5, "nor deny everything"},
      {0x40, 0x20, 0, "a reader does not write, so denying writes is fine"},
      {0x21, 0x41, 5, "a write-only open denying writes refuses another writer"},
      {0x21, 0x40, 0, "... and admits a reader"},
      {0x40, 0x00, 0, "sharing 0 counts as deny none"},
  };
  // The check runs both ways. With 0x42 then 0x20, the second open only reads, which the first
  // allows, but it denies the writing the first may do, so the answer is 5.
  for (const Case& c : cases) {
    uint32_t first = 0;
    ASSERT_EQ(openAnswer(name, c.first, &first), 0) << std::hex << c.first;
    uint32_t second = 0;
    EXPECT_EQ(openAnswer(name, c.second, &second), c.answer) << c.why;
    // Both handles must be closed before the next case, or their sharing would decide its answers
    // as well.
    if (second) __OsCloseFile(second);
    __OsCloseFile(first);
  }
}

TEST_F(ShareLockTest, ClosingAHandleEndsItsSharing) {
  const std::string name = put("a.txt", "shared");
  uint32_t denier = 0, other = 0;
  ASSERT_EQ(openAnswer(name, 0x12, &denier), 0);
  EXPECT_EQ(openAnswer(name, 0x40), 5);
  ASSERT_EQ(__OsCloseFile(denier), 0);
  ASSERT_EQ(openAnswer(name, 0x40, &other), 0);
  // The open handle denies nothing; the refusal comes from the new open denying the reading
  // already going on.
  EXPECT_EQ(openAnswer(name, 0x12), 5);
  ASSERT_EQ(__OsCloseFile(other), 0);
  uint32_t again = 0;
  EXPECT_EQ(openAnswer(name, 0x12, &again), 0);
  __OsCloseFile(again);
}

TEST_F(ShareLockTest, SharingHoldsAgainstAnotherProcess) {
  const std::string name = put("a.txt", "shared");
  {
    Child denier([&] { return openAnswer(name, 0x20); });  // read, deny write
    ASSERT_EQ(denier.answer(), 0);
    EXPECT_EQ(openAnswer(name, 0x42), 5);
    EXPECT_EQ(openAnswer(name, 0x41), 5);
    uint32_t reader = 0;
    EXPECT_EQ(openAnswer(name, 0x40, &reader), 0);
    __OsCloseFile(reader);
    ASSERT_TRUE(denier.finish());
  }
  uint32_t writer = 0;
  ASSERT_EQ(openAnswer(name, 0x42, &writer), 0);  // the child's exit ended its sharing
  // Read/write access is allowed by the writer's 0x42, so only the child's deny write can cause
  // the refusal.
  Child late([&] { return openAnswer(name, 0x22); });
  EXPECT_EQ(late.answer(), 5);  // the child may not deny what this process does
  __OsCloseFile(writer);
}

TEST_F(ShareLockTest, CreateAndCopyRespectEarlierSharing) {
  const std::string name = put("a.txt", "precious");
  uint32_t denier = 0;
  ASSERT_EQ(openAnswer(name, 0x10, &denier), 0);  // deny all
  uint32_t created = 0;
  EXPECT_EQ(__OsCreateFile(name.c_str(), &created, 0), 5);
  EXPECT_EQ(contents(name), "precious");  // refused before anything was emptied
  EXPECT_EQ(_drv_CopyOrRenameFile(name.c_str(), path("copy.txt").c_str(), 0), 5);
  EXPECT_EQ(entries(), 1u);
  __OsCloseFile(denier);
  // The same call now succeeds, so the earlier 5 came from the open handle's sharing.
  EXPECT_EQ(_drv_CopyOrRenameFile(name.c_str(), path("copy.txt").c_str(), 0), 0);
}

TEST_F(ShareLockTest, RacingOpensThatExcludeEachOtherAdmitExactlyOne) {
  const std::string name = put("a.txt", "race");
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0};
    // Sized before the threads start, so each thread writes its own element and no lock is needed.
    std::vector<uint32_t> handles(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        // Spins until all eight threads have arrived, so that their opens overlap as closely as
        // possible.
        while (ready.load() < kThreads) {
        }
        __OsOpenFile(name.c_str(), &handles[i], 0x12);  // read/write, deny all
      });
    }
    // No handle is closed until every thread has tried; otherwise a late thread could be admitted
    // after the winner closed.
    for (std::thread& thread : threads) thread.join();
    int admitted = 0;
    for (uint32_t handle : handles) {
      if (handle) {
        ++admitted;
        __OsCloseFile(handle);
      }
    }
    // Zero would mean the racing opens refused one another, two or more that they missed one
    // another.
    ASSERT_EQ(admitted, 1) << "round " << round;
  }
}

TEST_F(ShareLockTest, LocksContendBetweenHandlesOfOneProcess) {
  const std::string name = put("a.txt", "0123456789");
  const uint32_t first = openOk(name, 0x42);
  const uint32_t second = openOk(name, 0x42);
  ASSERT_EQ(__OsLockFile(first, 0, 1), 0);
  EXPECT_EQ(__OsLockFile(first, 0, 1), 0);  // the holder may lock again
  EXPECT_EQ(__OsLockFile(second, 0, 1), 32);
  EXPECT_EQ(__OsLockFile(second, 0, 5), 32);  // overlapping
  EXPECT_EQ(__OsLockFile(second, 1, 4), 0);   // disjoint
  // Byte 3 lies inside the second handle's range, bytes 1 to 4.
  EXPECT_EQ(__OsLockFile(first, 3, 1), 32);
  EXPECT_EQ(__OsUnlockFile(second, 1, 4), 0);

  ASSERT_EQ(__OsUnlockFile(first, 0, 1), 0);
  EXPECT_EQ(__OsUnlockFile(first, 0, 1), 0);  // not locked: still 0
  EXPECT_EQ(__OsLockFile(second, 0, 1), 0);
  EXPECT_EQ(__OsLockFile(first, 0, 1), 32);
  // An empty range is answered with 87, not with the 32 of a contended one.
  EXPECT_EQ(__OsLockFile(first, 0, 0), 87);

  // Closing a handle drops its locks, and only its own.
  const uint32_t third = openOk(name, 0x42);
  ASSERT_EQ(__OsLockFile(third, 8, 1), 0);
  // POSIX record locks would all go when the process closes any descriptor of the file. Here byte
  // 0 becomes free while the third handle's byte 8 stays locked.
  ASSERT_EQ(__OsCloseFile(second), 0);
  EXPECT_EQ(__OsLockFile(first, 0, 1), 0);
  EXPECT_EQ(__OsLockFile(first, 8, 1), 32);
  __OsCloseFile(third);
  __OsCloseFile(first);
}

TEST_F(ShareLockTest, LocksOfReadOnlyHandlesContendToo) {
  const std::string name = put("a.txt", "0123456789");
  const uint32_t reader = openOk(name, 0x40);
  const uint32_t otherReader = openOk(name, 0x40);
  const uint32_t writer = openOk(name, 0x42);
  ASSERT_EQ(__OsLockFile(reader, 0, 1), 0);
  // Locks are exclusive even between two handles that can only read.
  EXPECT_EQ(__OsLockFile(otherReader, 0, 1), 32);
  EXPECT_EQ(__OsLockFile(writer, 0, 1), 32);
  ASSERT_EQ(__OsUnlockFile(reader, 0, 1), 0);
  ASSERT_EQ(__OsLockFile(writer, 0, 1), 0);
  EXPECT_EQ(__OsLockFile(reader, 0, 1), 32);
  for (uint32_t handle : {reader, otherReader, writer}) __OsCloseFile(handle);
}

TEST_F(ShareLockTest, AHandleOnAFileItMayNotWriteStillLocksOutWriters) {
  const std::string name = put("a.txt", "0123456789");
  uint32_t reader = 0;
  {
    // The system refuses writing (as for a file without write permission): the read-only
    // handle falls back to a read-only descriptor.
    host::FaultInjector faults;
    faults.failCall(host::OsCall::open, 1, EACCES);
    ASSERT_EQ(openAnswer(name, 0x40, &reader), 0);
    // Two opens: the one made to fail and the read-only retry.
    EXPECT_EQ(faults.calls(host::OsCall::open), 2u);
  }
  const uint32_t writer = openOk(name, 0x42);
  ASSERT_EQ(__OsLockFile(reader, 0, 1), 0);
  EXPECT_EQ(__OsLockFile(writer, 0, 1), 32);
  ASSERT_EQ(__OsUnlockFile(reader, 0, 1), 0);
  // Contention is checked in both directions, because the two handles rest on descriptors of
  // different kinds.
  ASSERT_EQ(__OsLockFile(writer, 0, 1), 0);
  EXPECT_EQ(__OsLockFile(reader, 0, 1), 32);
  uint32_t done = 0;
  EXPECT_EQ(__OsWriteFile(reader, "x", 1, &done), 5);
  EXPECT_EQ(openAnswer(name, 0x20), 5);  // its sharing is recorded like any other
  __OsCloseFile(writer);
  __OsCloseFile(reader);
}

TEST_F(ShareLockTest, LocksContendBetweenProcesses) {
  const std::string name = put("a.txt", "0123456789");
  const uint32_t mine = openOk(name, 0x42);
  {
    Child locker([&] {
      uint32_t handle = 0;
      const int32_t opened = __OsOpenFile(name.c_str(), &handle, 0x42);
      // Passes on a failed open's code, so an answer of 0 means that both the open and the lock
      // succeeded.
      return opened ? opened : __OsLockFile(handle, 0, 1);
    });
    ASSERT_EQ(locker.answer(), 0);
    EXPECT_EQ(__OsLockFile(mine, 0, 1), 32);
    EXPECT_EQ(__OsLockFile(mine, 1, 1), 0);
    ASSERT_TRUE(locker.finish());  // its exit closes its handle
  }
  EXPECT_EQ(__OsLockFile(mine, 0, 1), 0);
  // The roles are now reversed: this process holds byte 0, and the child tries it through a handle
  // it opens itself, not the one inherited by the fork.
  Child refused([&] {
    uint32_t handle = 0;
    const int32_t opened = __OsOpenFile(name.c_str(), &handle, 0x42);
    if (opened) return opened;
    return __OsLockFile(handle, 0, 1);
  });
  EXPECT_EQ(refused.answer(), 32);
  __OsCloseFile(mine);
}

}  // namespace
