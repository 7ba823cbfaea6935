// The host's file primitives: handles, access, positions, lengths, errors, the name check,
// and copying and renaming by name.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_fixture.h"
#include "host/os/fault_injection.h"
#include "host/os/os_calls.h"
#include "host/os/os_errors.h"
#include "host/os/os_file.h"

namespace {

using file_fixture::FileTest;
using OsFileTest = FileTest;

// Exercises the file primitives against real files in a fresh folder, comparing each answer with a
// numeric host error and the bytes on disk with what the calls should have left. The first tests
// follow a handle through opening, seeking, reading, writing, truncating and closing, since the
// position kept for the handle decides where the next call acts. Later ones cover stale handles,
// several threads, the errno mapping and the name check, which need little or no file content. The
// last group copies and renames by name and also looks for leftovers in the folder.
constexpr int32_t kReadOnly = 0x40, kWriteOnly = 0x41, kReadWrite = 0x42;

TEST_F(OsFileTest, ReadsAndWritesMoveTheHandlesOwnPosition) {
  uint32_t writer = 0;
  ASSERT_EQ(__OsCreateFile(path("a.txt").c_str(), &writer, 0), 0);
  uint32_t done = 0;
  ASSERT_EQ(__OsWriteFile(writer, "hello world", 11, &done), 0);
  EXPECT_EQ(done, 11u);

  // A second handle on the same file starts at 0 and moves independently.
  const uint32_t reader = openOk(path("a.txt"), kReadOnly);
  char bytes[16] = {};
  ASSERT_EQ(__OsReadFile(reader, bytes, 5, &done), 0);
  EXPECT_EQ(std::string(bytes, done), "hello");
  uint32_t position = 0;
  // The reader stands at 5 and the writer still at 11, although both have the same file open: the
  // position belongs to the handle.
  ASSERT_EQ(__OsGetFilePos(reader, &position), 0);
  EXPECT_EQ(position, 5u);
  ASSERT_EQ(__OsGetFilePos(writer, &position), 0);
  EXPECT_EQ(position, 11u);

  // Asks for 16 bytes with 6 left between 5 and 11. A read that meets the end succeeds with a
  // smaller count, so done, not the answer, tells how much of the buffer is valid.
  ASSERT_EQ(__OsReadFile(reader, bytes, sizeof bytes, &done), 0);
  EXPECT_EQ(std::string(bytes, done), " world");
  ASSERT_EQ(__OsReadFile(reader, bytes, sizeof bytes, &done), 0);  // the end: nothing, no error
  EXPECT_EQ(done, 0u);

  // Writing at a position moved by a seek overwrites in place.
  ASSERT_EQ(__OsSeekFile(writer, 6, 0, &position), 0);
  ASSERT_EQ(__OsWriteFile(writer, "WORLD", 5, &done), 0);
  EXPECT_EQ(__OsCloseFile(writer), 0);
  EXPECT_EQ(__OsCloseFile(reader), 0);
  EXPECT_EQ(contents(path("a.txt")), "hello WORLD");
}

TEST_F(OsFileTest, SeekAndReadCostOneSystemCallEach) {
  put("a.txt", "0123456789");
  const uint32_t handle = openOk(path("a.txt"), kReadOnly);
  // Reset after the open, so that only the calls of the seek and the read are counted.
  host::resetOsCallCounts();
  uint32_t position = 0, done = 0;
  char bytes[4];
  ASSERT_EQ(__OsSeekFile(handle, 4, 0, &position), 0);
  ASSERT_EQ(__OsReadFile(handle, bytes, 4, &done), 0);
  EXPECT_EQ(std::string(bytes, 4), "4567");
  const host::OsCallCounts counts = host::osCallCounts();
  // One seek for both primitives together: the read goes to the handle's position without a seek
  // of its own.
  EXPECT_EQ(counts.seek, 1u);
  EXPECT_EQ(counts.read, 1u);
  EXPECT_EQ(counts.write, 0u);
  __OsCloseFile(handle);
}

// A commit asks the system to sync only what the handle itself changed since it was opened or
// last committed; a sync that failed is asked again by the next commit.
TEST_F(OsFileTest, ACommitSyncsOnlyAHandleThatChangedTheFile) {
  put("a.txt", "0123456789");
  host::FaultInjector injector;
  auto syncs = [&] { return injector.calls(host::OsCall::fsync); };
  const uint32_t handle = openOk(path("a.txt"), kReadWrite);
  char bytes[4];
  uint32_t done = 0, position = 0;
  ASSERT_EQ(__OsReadFile(handle, bytes, 4, &done), 0);
  ASSERT_EQ(__OsLockFile(handle, 0, 1), 0);
  ASSERT_EQ(__OsUnlockFile(handle, 0, 1), 0);
  EXPECT_EQ(__OsCommitFile(handle), 0);
  EXPECT_EQ(syncs(), 0u) << "read and locked only";

  ASSERT_EQ(__OsWriteFile(handle, "AB", 2, &done), 0);
  EXPECT_EQ(__OsCommitFile(handle), 0);
  EXPECT_EQ(__OsCommitFile(handle), 0);
  EXPECT_EQ(syncs(), 1u) << "written once, committed twice";

  ASSERT_EQ(__OsSeekFile(handle, 8, 0, &position), 0);
  ASSERT_EQ(__OsFileTruncate(handle), 0);
  injector.failCall(host::OsCall::fsync, 2, EIO);
  EXPECT_EQ(__OsCommitFile(handle), 5);
  EXPECT_EQ(__OsCommitFile(handle), 0);
  EXPECT_EQ(syncs(), 3u) << "a failed sync is tried again";
  EXPECT_EQ(__OsCloseFile(handle), 0);

  // A write that fails may still have reached the file: it is synced all the same.
  const uint32_t again = openOk(path("a.txt"), kReadWrite);
  injector.failCall(host::OsCall::pwrite, injector.calls(host::OsCall::pwrite) + 1, EIO);
  EXPECT_NE(__OsWriteFile(again, "CD", 2, &done), 0);
  EXPECT_EQ(__OsCommitFile(again), 0);
  EXPECT_EQ(syncs(), 4u);
  EXPECT_EQ(__OsCloseFile(again), 0);

  uint32_t created = 0;
  ASSERT_EQ(__OsCreateFile(path("b.txt").c_str(), &created, 0), 0);
  EXPECT_EQ(__OsCommitFile(created), 0);
  EXPECT_EQ(syncs(), 5u) << "a create empties the file";
  EXPECT_EQ(__OsCloseFile(created), 0);
  EXPECT_EQ(contents(path("a.txt")), "0123AB67");
}

// The counts are the calling thread's: another thread's calls meanwhile leave them as they
// were, and its own reset clears only its own.
TEST_F(OsFileTest, CallCountsBelongToTheCallingThread) {
  put("a.txt", "abc");
  const uint32_t mine = openOk(path("a.txt"), kReadOnly);
  host::resetOsCallCounts();
  char byte = 0;
  uint32_t done = 0;
  ASSERT_EQ(__OsReadFile(mine, &byte, 1, &done), 0);
  std::thread other([&] {
    const uint32_t theirs = openOk(path("a.txt"), kReadOnly);
    host::resetOsCallCounts();
    char theirByte = 0;
    uint32_t theirDone = 0;
    for (int i = 0; i < 3; ++i) __OsReadFile(theirs, &theirByte, 1, &theirDone);
    EXPECT_EQ(host::osCallCounts().read, 3u);
    __OsCloseFile(theirs);
  });
  other.join();
  const host::OsCallCounts counts = host::osCallCounts();
  EXPECT_EQ(counts.read, 1u);
  EXPECT_EQ(counts.open + counts.close, 0u);
  __OsCloseFile(mine);
}

TEST_F(OsFileTest, AccessOfTheOpenModeIsEnforced) {
  put("a.txt", "abc");
  char byte;
  // Starts at 7 so that the 0 expected after the refused writes proves that done was cleared.
  uint32_t done = 7;

  const uint32_t reader = openOk(path("a.txt"), kReadOnly);
  EXPECT_EQ(__OsWriteFile(reader, "x", 1, &done), 5);
  EXPECT_EQ(__OsWriteFile(reader, "", 0, &done), 5);  // even a write of nothing
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(__OsFileTruncate(reader), 5);
  EXPECT_EQ(__OsReadFile(reader, &byte, 1, &done), 0);

  const uint32_t writer = openOk(path("a.txt"), kWriteOnly);
  EXPECT_EQ(__OsReadFile(writer, &byte, 1, &done), 5);
  EXPECT_EQ(__OsWriteFile(writer, "", 0, &done), 0);
  // Opening for writing does not empty the file: one byte at position 0 turns "abc" into "Xbc".
  EXPECT_EQ(__OsWriteFile(writer, "X", 1, &done), 0);
  __OsCloseFile(reader);
  __OsCloseFile(writer);
  EXPECT_EQ(contents(path("a.txt")), "Xbc");

  // In the mode the low hex digit selects the access and the high one the sharing; each is refused
  // by itself. The 99 shows that a failed open sets the handle to 0.
  uint32_t handle = 99;
  EXPECT_EQ(__OsOpenFile(path("a.txt").c_str(), &handle, 0x43), 87);  // no access code 3
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(__OsOpenFile(path("a.txt").c_str(), &handle, 0x50), 87);  // no sharing code 0x50
}

TEST_F(OsFileTest, SeekAnswers6BeyondTheEndAndSetsThePositionAllTheSame) {
  put("a.txt", "0123456789");
  const uint32_t handle = openOk(path("a.txt"), kReadWrite);
  // The cases share one handle and must run in this order, because origin 1 builds on the position
  // left by the case before. From 9, +3 gives 12, which is beyond the 10 bytes; from 12, -10 gives
  // 2. For origins 1 and 2 the offset is a signed number in an unsigned parameter.
  struct Case {
    uint32_t offset;
    int32_t origin;
    int32_t answer;
    uint32_t position;
    const char* why;
  } cases[] = {
      {10, 0, 0, 10, "exactly the end is not beyond it"},
      {11, 0, 6, 11, "one byte beyond the end"},
      {0xFFFFFFFFu, 2, 0, 9, "-1 from the end: the last byte"},
      {3, 1, 6, 12, "+3 from the current position"},
      {0xFFFFFFF6u, 1, 0, 2, "-10 from the current position"},
      {5, 2, 6, 15, "+5 from the end"},
      {0, 0, 0, 0, "back to the start"},
  };
  for (const Case& c : cases) {
    // A value that no case expects, so a seek that answers 6 without storing the position is
    // caught.
    uint32_t position = 0xDEAD;
    EXPECT_EQ(__OsSeekFile(handle, c.offset, c.origin, &position), c.answer) << c.why;
    EXPECT_EQ(position, c.position) << c.why;
  }
  // Before the start, or an unknown origin: 87, the position stays.
  uint32_t position = 0;
  ASSERT_EQ(__OsSeekFile(handle, 4, 0, &position), 0);
  // 4 - 16 is -12, before the start. Unlike a seek beyond the end, this one is refused and leaves
  // the handle at 4.
  EXPECT_EQ(__OsSeekFile(handle, 0xFFFFFFF0u, 1, &position), 87);
  EXPECT_EQ(__OsSeekFile(handle, 0, 3, &position), 87);
  ASSERT_EQ(__OsGetFilePos(handle, &position), 0);
  EXPECT_EQ(position, 4u);

  // A write after a seek beyond the end fills the gap with zero bytes.
  uint32_t done = 0;
  ASSERT_EQ(__OsSeekFile(handle, 12, 0, &position), 6);
  // The answer 6 above was only a notice: the handle stands at 12, so this byte lands there and
  // bytes 10 and 11 become zero.
  ASSERT_EQ(__OsWriteFile(handle, "!", 1, &done), 0);
  __OsCloseFile(handle);
  // The length 13 is given because a string made from the literal alone would stop at its first
  // zero byte.
  EXPECT_EQ(contents(path("a.txt")), std::string("0123456789\0\0!", 13));
}

TEST_F(OsFileTest, BeyondTheEndFollowsTheFileNotWhatTheHandleLastSaw) {
  put("a.txt", "0123456789");
  const uint32_t reader = openOk(path("a.txt"), kReadOnly);
  const uint32_t writer = openOk(path("a.txt"), kReadWrite);
  uint32_t position = 0, done = 0;
  // Another handle grows the file: a seek past what the reader saw is not beyond the end.
  ASSERT_EQ(__OsSeekFile(writer, 10, 0, &position), 0);
  ASSERT_EQ(__OsWriteFile(writer, "abcdefghij", 10, &done), 0);
  // The file now has 20 bytes, so 20 is exactly the end and 21 is beyond it. A length of 10
  // remembered from the reader's open would wrongly answer 6 here.
  EXPECT_EQ(__OsSeekFile(reader, 20, 0, &position), 0);
  EXPECT_EQ(__OsSeekFile(reader, 21, 0, &position), 6);
  // The writer cuts the file at 5: the end moves back for its own seeks.
  ASSERT_EQ(__OsSeekFile(writer, 5, 0, &position), 0);
  ASSERT_EQ(__OsFileTruncate(writer), 0);
  EXPECT_EQ(__OsSeekFile(writer, 6, 0, &position), 6);
  // A short read shows the reader the new end as well.
  char bytes[16];
  ASSERT_EQ(__OsSeekFile(reader, 0, 0, &position), 0);
  ASSERT_EQ(__OsReadFile(reader, bytes, sizeof bytes, &done), 0);
  EXPECT_EQ(done, 5u);
  // Position 8 was inside the file before the cut. The read that got 5 of 16 bytes has shown where
  // the end is now.
  EXPECT_EQ(__OsSeekFile(reader, 8, 0, &position), 6);
  __OsCloseFile(reader);
  __OsCloseFile(writer);
}

TEST_F(OsFileTest, LengthLeavesThePositionAndTruncateCutsAtIt) {
  put("a.txt", "0123456789");
  const uint32_t handle = openOk(path("a.txt"), kReadWrite);
  uint32_t position = 0, length = 0;
  ASSERT_EQ(__OsSeekFile(handle, 4, 0, &position), 0);
  ASSERT_EQ(__OsGetFileLen(handle, &length), 0);
  EXPECT_EQ(length, 10u);
  ASSERT_EQ(__OsGetFilePos(handle, &position), 0);
  EXPECT_EQ(position, 4u);

  // Truncate takes no length: the handle's position is the new length, so 4 of the 10 bytes stay.
  // Callers must seek first.
  ASSERT_EQ(__OsFileTruncate(handle), 0);
  ASSERT_EQ(__OsGetFileLen(handle, &length), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(__OsCommitFile(handle), 0);
  __OsCloseFile(handle);
  EXPECT_EQ(contents(path("a.txt")), "0123");
}

TEST_F(OsFileTest, LengthsBeyond31And32Bits) {
  const std::string big = put("big.txt", "");
  const uint32_t handle = openOk(big, kReadOnly);
  uint32_t length = 0;
  // The file grows through the system call and not through the handle, so the length must be asked
  // of the file again.
  ASSERT_EQ(::truncate(big.c_str(), (off_t{1} << 31) + 5), 0);  // sparse: costs no disk
  ASSERT_EQ(__OsGetFileLen(handle, &length), 0);
  EXPECT_EQ(length, 0x80000005u);
  ASSERT_EQ(::truncate(big.c_str(), (off_t{1} << 32) + 5), 0);
  ASSERT_EQ(__OsGetFileLen(handle, &length), 0);
  // 2^32 + 5 does not fit in the 32-bit result. Cutting off the high bits would report 5 bytes, so
  // the largest value is answered instead.
  EXPECT_EQ(length, 0xFFFFFFFFu);
  // Positions beyond 2^31 work too.
  uint32_t position = 0;
  char byte = 1;
  uint32_t done = 0;
  // From the start the offset counts as unsigned: read as a signed number, 0x90000000 would be
  // negative and refused. It lies inside the file of 2^32 + 5 bytes, so the answer is 0.
  ASSERT_EQ(__OsSeekFile(handle, 0x90000000u, 0, &position), 0);
  ASSERT_EQ(__OsReadFile(handle, &byte, 1, &done), 0);
  EXPECT_EQ(done, 1u);
  // The byte was preset to 1, so the zero really came from the unwritten part of the file.
  EXPECT_EQ(byte, 0);
  __OsCloseFile(handle);
}

TEST_F(OsFileTest, CreateEmptiesAnExistingFileAndOpensItForReadingAndWriting) {
  put("a.txt", "old contents");
  uint32_t handle = 0;
  ASSERT_EQ(__OsCreateFile(path("a.txt").c_str(), &handle, 0), 0);
  uint32_t length = 1, done = 0;
  ASSERT_EQ(__OsGetFileLen(handle, &length), 0);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(__OsWriteFile(handle, "new", 3, &done), 0);
  uint32_t position = 0;
  // The write left the position at 3, the end; without going back the read would return nothing.
  ASSERT_EQ(__OsSeekFile(handle, 0, 0, &position), 0);
  char bytes[3];
  ASSERT_EQ(__OsReadFile(handle, bytes, 3, &done), 0);
  EXPECT_EQ(std::string(bytes, 3), "new");
  __OsCloseFile(handle);
}

TEST_F(OsFileTest, UnknownAndClosedHandlesAnswer6) {
  put("a.txt", "x");
  const uint32_t handle = openOk(path("a.txt"), kReadOnly);
  ASSERT_EQ(__OsCloseFile(handle), 0);
  // The slot is reused by the next open; the old number must not reach the new file.
  const uint32_t next = openOk(path("a.txt"), kReadOnly);
  EXPECT_NE(next, handle);
  uint32_t value = 0;
  char byte;
  // Besides the closed handle, these are numbers that no open has returned here. The handle in
  // next stays open throughout, and its close at the end shows that no stale call reached it.
  for (uint32_t stale : {handle, 0u, 0xFFFFFFFFu, 0x12345u}) {
    EXPECT_EQ(__OsCloseFile(stale), 6) << stale;
    EXPECT_EQ(__OsReadFile(stale, &byte, 1, &value), 6);
    EXPECT_EQ(__OsSeekFile(stale, 0, 0, &value), 6);
    EXPECT_EQ(__OsGetFileLen(stale, &value), 6);
    EXPECT_EQ(__OsLockFile(stale, 0, 1), 6);
  }
  // Handle errors record an errno as well: EBADF, which the mapping test below also translates to
  // 6.
  EXPECT_EQ(host::lastOsErrno(), EBADF);
  EXPECT_EQ(__OsCloseFile(next), 0);
}

// Lookups take no lock: a thread's handles keep answering while other threads open and close
// hundreds of handles (new pages of the table are made meanwhile), and every closed number
// stays dead.
TEST_F(OsFileTest, HandlesKeepWorkingWhileOtherThreadsOpenAndClose) {
  constexpr int kThreads = 4;
  constexpr int kHandlesEach = 150;  // together more than one page of slots
  // Each file holds one letter of its own, so a handle that led to another thread's file would be
  // noticed by the byte it reads.
  for (int t = 0; t < kThreads; ++t) put("f" + std::to_string(t), std::string(1, char('a' + t)));
  // The threads only count what went wrong; the expectation itself runs once, after the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = path("f" + std::to_string(t));
      std::vector<uint32_t> mine;
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kHandlesEach; ++i) {
          uint32_t handle = 0;
          if (__OsOpenFile(name.c_str(), &handle, kReadOnly) != 0) ++wrong;
          mine.push_back(handle);
        }
        for (const uint32_t handle : mine) {
          char byte = 0;
          uint32_t done = 0, position = 0;
          if (__OsSeekFile(handle, 0, 0, &position) != 0) ++wrong;
          if (__OsReadFile(handle, &byte, 1, &done) != 0 || byte != 'a' + t) ++wrong;
        }
        for (const uint32_t handle : mine) {
          if (__OsCloseFile(handle) != 0) ++wrong;
          // The second close must answer 6 even if another thread has taken the slot in between.
          // Closing that thread's file instead would also make its own calls fail.
          if (__OsCloseFile(handle) != 6) ++wrong;
        }
        // The numbers are dead now; kept in the list, they would be used again in the next round
        // and counted as wrong.
        mine.clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(OsFileTest, MissingFilesFoldersAndDirectoriesAnswerClearErrors) {
  put("file.txt", "x");
  std::filesystem::create_directory(path("folder"));
  // A missing file and a missing folder on the way both give ENOENT, yet the answers are 2 and 3,
  // so errno alone does not decide between them.
  struct Case {
    std::string name;
    int32_t mode;
    int32_t answer;
    int osErrno;
  } cases[] = {
      {path("missing.txt"), kReadOnly, 2, ENOENT},
      {path("no/such/folder.txt"), kReadOnly, 3, ENOENT},
      {path("file.txt/inner.txt"), kReadOnly, 3, ENOTDIR},  // a file on the way
      {path("folder"), kReadOnly, 5, EISDIR},
      {path("folder"), kReadWrite, 5, EISDIR},
      {"", kReadOnly, 2, ENOENT},
  };
  const int before = file_fixture::openDescriptors();
  for (const Case& c : cases) {
    uint32_t handle = 1;
    EXPECT_EQ(__OsOpenFile(c.name.c_str(), &handle, c.mode), c.answer) << c.name;
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(host::lastOsErrno(), c.osErrno) << c.name;
  }
  // The system lets a directory be opened for reading, so that case can fail only after a
  // descriptor exists. The equal count shows that it was closed again.
  EXPECT_EQ(file_fixture::openDescriptors(), before);

  uint32_t handle = 0;
  EXPECT_EQ(__OsCreateFile(path("no/such/new.txt").c_str(), &handle, 0), 3);
  EXPECT_EQ(__OsCreateFile(path("folder").c_str(), &handle, 0), 5);

  EXPECT_EQ(__OsDeleteFile(path("missing.txt").c_str()), 2);
  EXPECT_EQ(__OsDeleteFile(path("no/such/folder.txt").c_str()), 3);
  EXPECT_EQ(__OsDeleteFile(path("folder").c_str()), 5);  // root may delete anything but this
  EXPECT_EQ(__OsDeleteFile(path("file.txt").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path("file.txt")));
}

TEST(OsErrorsTest, OneMappingFromErrnoToHostErrors) {
  struct Case {
    int osErrno;
    host::OsErrorUse use;
    int32_t answer;
  } cases[] = {
      {0, host::OsErrorUse::file, 0},       {ENXIO, host::OsErrorUse::file, 1},
      {ENOENT, host::OsErrorUse::file, 2},  {ENOTDIR, host::OsErrorUse::file, 3},
      {EMFILE, host::OsErrorUse::file, 4},  {EACCES, host::OsErrorUse::file, 5},
      {EPERM, host::OsErrorUse::file, 5},   {EROFS, host::OsErrorUse::file, 5},
      {EISDIR, host::OsErrorUse::file, 5},  {EBADF, host::OsErrorUse::file, 6},
      {ENOSPC, host::OsErrorUse::file, 39}, {EDQUOT, host::OsErrorUse::file, 39},
      {EINVAL, host::OsErrorUse::file, 87}, {ENAMETOOLONG, host::OsErrorUse::file, 206},
      {EAGAIN, host::OsErrorUse::lock, 32}, {EACCES, host::OsErrorUse::lock, 32},
      {EBADF, host::OsErrorUse::lock, 6},   {EPROTO, host::OsErrorUse::file, 31},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::hostErrorFromErrno(c.osErrno, c.use), c.answer) << std::strerror(c.osErrno);
  }
}

TEST(NameCheckTest, ChecksAndCompletesNames) {
  const std::string long259(259, 'n');
  const std::string long256(256, 'n');
  const std::string long260(260, 'n');
  // An extension is added only when the last path element has none, and its leading dot is
  // optional. Trailing blanks go first, so a name of blanks alone has nothing left and is refused.
  // The limit of 259 characters applies to the completed name: 256 + 1 + 2 fits, 256 + 1 + 3 does
  // not.
  struct Case {
    const char* name;
    const char* extension;
    int32_t answer;
    std::string checked;
  } cases[] = {
      {"data.csv", ".", 0, "data.csv"},
      {"data", ".", 0, "data"},
      {"data", "TXT", 0, "data.TXT"},
      {"data", ".TXT", 0, "data.TXT"},
      {"data.csv", "TXT", 0, "data.csv"},
      {"dir.d/data", "TXT", 0, "dir.d/data.TXT"},  // only the last element counts
      {"data   ", "TXT", 0, "data.TXT"},           // trailing blanks of a program field
      {"/abs/path/x.y", nullptr, 0, "/abs/path/x.y"},
      {long259.c_str(), ".", 0, long259},
      {long256.c_str(), "TX", 0, long256 + ".TX"},  // exactly 259 with the extension
      {long256.c_str(), "TXT", 45, ""},             // 260 with the extension
      {long260.c_str(), ".", 45, ""},
      {"", ".", 45, ""},
      {"    ", ".", 45, ""},
      {nullptr, ".", 45, ""},
      {"da\tta", ".", 45, ""},
      {"data\x7f", ".", 45, ""},
      {"folder/", "TXT", 45, ""},
  };
  for (const Case& c : cases) {
    char result[260];
    // Filled with a visible character, so that a zero byte already in the buffer cannot pass for
    // the terminator the check has to write.
    std::memset(result, '#', sizeof result);
    const int32_t answer = _drv_ChkName(c.name, result, c.extension, 0);
    EXPECT_EQ(answer, c.answer) << (c.name ? c.name : "(null)");
    if (answer == 0) {
      EXPECT_EQ(std::string(result), c.checked);
    }
  }
}

TEST_F(OsFileTest, NameCheckTouchesNoDisk) {
  char result[260];
  // The folders do not exist and the name still passes: only its form is checked, and a later open
  // has to report a missing folder.
  EXPECT_EQ(_drv_ChkName(path("no/such/folder/x").c_str(), result, "TXT", 0), 0);
  EXPECT_EQ(std::string(result), path("no/such/folder/x.TXT"));
  EXPECT_EQ(entries(), 0u);
}

TEST_F(OsFileTest, CopyReplacesTheTargetAndLeavesNothingElse) {
  const std::string source = put("source.txt", "line one\r\nline two\r\n");
  const std::string target = put("target.txt", "older and longer contents of the target");
  ASSERT_EQ(_drv_CopyOrRenameFile(source.c_str(), target.c_str(), 0), 0);
  // The old target had 39 bytes and the source has 20, so old bytes left behind the copy would
  // show here.
  EXPECT_EQ(contents(target), contents(source));
  EXPECT_EQ(contents(source), "line one\r\nline two\r\n");
  EXPECT_EQ(entries(), 2u);  // no temporary file left

  // A copy onto itself keeps the bytes.
  ASSERT_EQ(_drv_CopyOrRenameFile(source.c_str(), source.c_str(), 0), 0);
  EXPECT_EQ(contents(source), "line one\r\nline two\r\n");

  // A copy larger than one chunk of the copy loop.
  std::string large(100000, 'x');
  // A letter at every seventh byte breaks up the run of x, so that misplaced data can show in the
  // comparison.
  for (size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>('a' + i % 26);
  const std::string largeSource = put("large.txt", large);
  ASSERT_EQ(_drv_CopyOrRenameFile(largeSource.c_str(), path("large-copy.txt").c_str(), 0), 0);
  EXPECT_EQ(contents(path("large-copy.txt")), large);
}

TEST_F(OsFileTest, CopyAndRenameMapTheirErrors) {
  const std::string source = put("source.txt", "abc");
  std::filesystem::create_directory(path("folder"));
  // Mode 0 copies and mode 1 renames. Both give the same answers for missing files and folders,
  // and any other mode, here 2, is refused with 87.
  struct Case {
    std::string from, to;
    int32_t mode;
    int32_t answer;
  } cases[] = {
      {path("missing.txt"), path("x.txt"), 0, 2},
      {path("missing.txt"), path("x.txt"), 1, 2},
      {path("no/such/a.txt"), path("x.txt"), 0, 3},
      {path("no/such/a.txt"), path("x.txt"), 1, 3},
      {source, path("no/such/x.txt"), 0, 3},
      {source, path("no/such/x.txt"), 1, 3},
      {path("folder"), path("x.txt"), 0, 5},  // a directory is no file to copy
      {source, path("folder"), 0, 5},         // nor to replace
      {source, path("x.txt"), 2, 87},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_drv_CopyOrRenameFile(c.from.c_str(), c.to.c_str(), c.mode), c.answer)
        << c.from << " -> " << c.to << " mode " << c.mode;
  }
  // Checked once after all cases: none of the failures, the renames included, may have changed or
  // removed the source.
  EXPECT_EQ(contents(source), "abc");
  EXPECT_EQ(entries(), 2u);  // source.txt and folder: no temporary file, no stray target
  EXPECT_TRUE(std::filesystem::is_empty(path("folder")));
}

TEST_F(OsFileTest, RenameMovesTheFileButNeverOverAnother) {
  const std::string from = put("from.txt", "moving");
  ASSERT_EQ(_drv_CopyOrRenameFile(from.c_str(), path("to.txt").c_str(), 1), 0);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(contents(path("to.txt")), "moving");

  const std::string other = put("other.txt", "keep me");
  // The system's own rename would silently replace the target, so the existing file has to be
  // noticed beforehand. Both files keep their bytes.
  EXPECT_EQ(_drv_CopyOrRenameFile(path("to.txt").c_str(), other.c_str(), 1), 5);
  EXPECT_EQ(contents(other), "keep me");
  EXPECT_EQ(contents(path("to.txt")), "moving");
  // The target exists here too, so recognising the same file must take precedence over the refusal
  // above.
  EXPECT_EQ(_drv_CopyOrRenameFile(other.c_str(), other.c_str(), 1), 0);  // to itself: nothing
  EXPECT_EQ(contents(other), "keep me");
}

// The move that refuses an existing target in one step, on file systems that have it and on
// those that lack it (renameat2 answering EINVAL, then hard links refused too): a target that
// the quick look missed (forced: it answers "no such file" once) is kept, and a free name is
// still reached, with no second name left behind.
namespace lacking {
std::string hidden;
bool hiddenOnce = false;
int statMissingOnce(const char* name, struct stat* status) {
  if (hiddenOnce && hidden == name) {
    hiddenOnce = false;
    errno = ENOENT;
    return -1;
  }
  return host::realOsCalls().stat(name, status);
}
int noRenameNoReplace(const char*, const char*) {
  errno = EINVAL;
  return -1;
}
int noLink(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}
}  // namespace lacking

TEST_F(OsFileTest, RenameNeverReplacesATargetTheLookMissedWhateverTheFileSystemLacks) {
  for (int lacks = 0; lacks < 3; ++lacks) {
    SCOPED_TRACE("lacks " + std::to_string(lacks));
    const std::string from = put("from.txt", "moving");
    const std::string late = put("late.txt", "keep me");
    host::osCalls().stat = lacking::statMissingOnce;
    if (lacks >= 1) host::osCalls().renameNoReplace = lacking::noRenameNoReplace;
    if (lacks >= 2) host::osCalls().linkat = lacking::noLink;
    lacking::hidden = late;
    lacking::hiddenOnce = true;
    const int32_t refused = _drv_CopyOrRenameFile(from.c_str(), late.c_str(), 1);
    const bool looked = !lacking::hiddenOnce;
    const int32_t moved = _drv_CopyOrRenameFile(from.c_str(), path("free.txt").c_str(), 1);
    host::osCalls() = host::realOsCalls();
    EXPECT_TRUE(looked);
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(contents(late), "keep me");
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(contents(path("free.txt")), "moving");
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(entries(), 2u);
    std::filesystem::remove(path("free.txt"));
    std::filesystem::remove(late);
  }
}

TEST_F(OsFileTest, RenameAcrossFileSystemsCopiesAndDeletes) {
  // /dev/shm is a memory file system on most machines; skip where it is not a separate one.
  struct stat shm, here;
  // On the same device a plain rename would succeed and the copying path would not be tested, so
  // the device numbers must differ.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(folder().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system to rename across";
  }
  const std::string from = put("from.txt", "travelling bytes");
  // The process id keeps runs at the same time from meeting in this shared folder, where an
  // existing target would make the rename fail.
  const std::string to = "/dev/shm/hostfiles-" + std::to_string(getpid()) + ".txt";
  ASSERT_EQ(_drv_CopyOrRenameFile(from.c_str(), to.c_str(), 1), 0);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(contents(to), "travelling bytes");
  // The file lies outside the fixture's folder, so TearDown does not remove it.
  std::filesystem::remove(to);
}

}  // namespace
