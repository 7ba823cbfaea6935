// Fault injection through the call table: the Nth call failing, short writes, a full disk,
// refused allocations, and fault loops over small workloads of the file primitives.
#include "host/os/fault_injection.h"

#include <cerrno>
#include <string>

#include "file_fixture.h"
#include "host/os/memory.h"
#include "host/os/os_errors.h"
#include "host/os/os_file.h"

namespace {

using file_fixture::FileTest;
using FaultInjectionTest = FileTest;

// Call numbers count from the injector's construction, so the open before it is not among them.
// Reads 1 and 3 succeed and give 'a' and 'b'; read 2 fails in between and still counts as a call,
// hence three calls but one fault.
TEST_F(FaultInjectionTest, TheNthCallOfAPrimitiveFails) {
  put("a.txt", "abc");
  const uint32_t handle = openOk(path("a.txt"), 0x42);
  host::FaultInjector faults;
  faults.failCall(host::OsCall::pread, 2, EIO);
  char byte;
  uint32_t done = 0;
  EXPECT_EQ(__OsReadFile(handle, &byte, 1, &done), 0);
  EXPECT_EQ(__OsReadFile(handle, &byte, 1, &done), 5);
  EXPECT_EQ(host::lastOsErrno(), EIO);
  EXPECT_EQ(__OsReadFile(handle, &byte, 1, &done), 0);
  EXPECT_EQ(byte, 'b');  // the failed read did not move the position
  EXPECT_EQ(faults.calls(host::OsCall::pread), 3u);
  EXPECT_EQ(faults.faultsInjected(), 1u);

  // The number is an absolute count, not a distance from now, so the calls made so far plus one
  // means the very next call. The last argument keeps the fault in force from there on: two more
  // failures bring the total from 1 to 3.
  faults.failCall(host::OsCall::lseek, faults.calls(host::OsCall::lseek) + 1, EIO, true);
  uint32_t length = 0;
  EXPECT_EQ(__OsGetFileLen(handle, &length), 5);
  EXPECT_EQ(__OsGetFileLen(handle, &length), 5);  // persistent
  EXPECT_EQ(faults.faultsInjected(), 3u);
  faults.failCall(host::OsCall::fcntlLock, faults.calls(host::OsCall::fcntlLock) + 1, ENOLCK);
  // ENOLCK is not the answer for a range held by someone else, which would be 32; it falls to the
  // general 31.
  EXPECT_EQ(__OsLockFile(handle, 0, 1), 31);
  EXPECT_EQ(host::lastOsErrno(), ENOLCK);
  __OsCloseFile(handle);
}

TEST_F(FaultInjectionTest, TheTableIsRestoredAtTheEndOfTheScope) {
  {
    // The inner block ends the injector's life before the comparisons that follow it.
    host::FaultInjector faults;
    EXPECT_NE(host::osCalls().open, host::realOsCalls().open);
    EXPECT_NE(host::osCalls().malloc, host::realOsCalls().malloc);
    // The real free stays in the table, so a block obtained under an injector is released in the
    // ordinary way.
    EXPECT_EQ(host::osCalls().free, host::realOsCalls().free);
  }
  EXPECT_EQ(host::osCalls().open, host::realOsCalls().open);
  EXPECT_EQ(host::osCalls().pwrite, host::realOsCalls().pwrite);
  EXPECT_EQ(host::osCalls().realloc, host::realOsCalls().realloc);
}

TEST_F(FaultInjectionTest, AShortWriteReportsWhatWasWritten) {
  uint32_t handle = 0;
  ASSERT_EQ(__OsCreateFile(path("a.txt").c_str(), &handle, 0), 0);
  host::FaultInjector faults;
  // Only the second write is cut, to 3 of its 6 bytes. It still answers 0, so a caller learns of
  // the cut only by comparing done with the length it asked for.
  faults.shortWrite(2);
  uint32_t done = 0;
  ASSERT_EQ(__OsWriteFile(handle, "abcd", 4, &done), 0);
  EXPECT_EQ(done, 4u);
  ASSERT_EQ(__OsWriteFile(handle, "efghij", 6, &done), 0);
  EXPECT_EQ(done, 3u);
  // The position stands at 4 + 3 = 7, so XY follows the 'g' and the lost "hij" leaves no gap.
  ASSERT_EQ(__OsWriteFile(handle, "XY", 2, &done), 0);  // continues where the short one ended
  EXPECT_EQ(faults.faultsInjected(), 1u);
  __OsCloseFile(handle);
  EXPECT_EQ(contents(path("a.txt")), "abcdefgXY");
}

TEST_F(FaultInjectionTest, AFullDiskCutsTheWriteThenRefusesWithDiskFull) {
  uint32_t handle = 0;
  ASSERT_EQ(__OsCreateFile(path("a.txt").c_str(), &handle, 0), 0);
  host::FaultInjector faults;
  // The budget of 8 bytes spans writes: 5 fit, then 3 of the next 5, and the third write finds
  // nothing left and is refused with 39.
  faults.diskFullAfter(8);
  uint32_t done = 0;
  ASSERT_EQ(__OsWriteFile(handle, "abcde", 5, &done), 0);
  EXPECT_EQ(done, 5u);
  ASSERT_EQ(__OsWriteFile(handle, "fghij", 5, &done), 0);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(__OsWriteFile(handle, "k", 1, &done), 39);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(host::lastOsErrno(), ENOSPC);
  __OsCloseFile(handle);
  EXPECT_EQ(contents(path("a.txt")), "abcdefgh");
}

TEST_F(FaultInjectionTest, ACopyOnAFullDiskLeavesTheOldTarget) {
  const std::string source = put("source.txt", std::string(5000, 's'));
  const std::string target = put("target.txt", "old target");
  host::FaultInjector faults;
  // The space runs out after 1000 of the 5000 bytes, in the middle of the copy. The old target
  // must survive that, and the count of two entries shows that no partial copy stays in the
  // folder.
  faults.diskFullAfter(1000);
  EXPECT_EQ(_drv_CopyOrRenameFile(source.c_str(), target.c_str(), 0), 39);
  EXPECT_EQ(contents(target), "old target");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(FaultInjectionTest, RefusedAllocations) {
  host::FaultInjector faults;
  // _malloc, _calloc and _realloc share one count, and a refused request is counted too: the
  // _calloc below is number 3.
  faults.failAllocation(2);
  void* first = _malloc(16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(_malloc(16), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  void* third = _calloc(4, 4);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(faults.allocations(), 3u);

  // Every request from the fourth on is refused, so three more refusals join the earlier one. The
  // result of _realloc is not stored in first, which still has to be freed at the end.
  faults.failAllocation(faults.allocations() + 1, true);
  EXPECT_EQ(_realloc(first, 1 << 20), nullptr);  // the old block stays valid
  EXPECT_EQ(_calloc(1, 1), nullptr);
  EXPECT_EQ(_malloc(1), nullptr);
  EXPECT_EQ(faults.faultsInjected(), 4u);
  _free(first);
  _free(third);
}

// A workload of the primitives; answers the first failure, or 0 when everything worked.
int32_t createWriteReadBack(const std::string& name, std::string& readBack) {
  uint32_t handle = 0;
  // Without a handle there is nothing to close, so this is the only early return; later failures
  // skip ahead to the close.
  if (int32_t error = __OsCreateFile(name.c_str(), &handle, 0)) return error;
  uint32_t done = 0, position = 0;
  char bytes[16];
  int32_t error = __OsWriteFile(handle, "payload", 7, &done);
  // A short write answers 0, so it has to be turned into an error here, or the read back would
  // come up short under a success.
  if (!error && done != 7) error = 5;
  if (!error) error = __OsLockFile(handle, 0, 1);
  if (!error) error = __OsSeekFile(handle, 0, 0, &position);
  if (!error) error = __OsReadFile(handle, bytes, sizeof bytes, &done);
  if (!error) readBack.assign(bytes, done);
  if (!error) error = __OsCommitFile(handle);
  const int32_t closed = __OsCloseFile(handle);
  // The first failure wins; an error of the close is reported only when all the steps before it
  // worked.
  return error ? error : closed;
}

TEST_F(FaultInjectionTest, AFaultLoopOverEveryFileCallOfAWorkload) {
  // The count includes the descriptor that the counting itself opens, so only a comparison with an
  // earlier count means anything.
  const int descriptors = file_fixture::openDescriptors();
  uint64_t n = 1;
  for (;; ++n) {
    std::string readBack;
    // A new injector each round restarts the count, so exactly the nth file call of this round
    // fails.
    host::FaultInjector faults;
    faults.failCall(host::OsCall::anyFile, n, EIO);
    const int32_t answer = createWriteReadBack(path("a.txt"), readBack);
    // No fault means n has passed the last call of the workload. With 12 calls, for example, round
    // 13 runs undisturbed, must succeed and ends the loop.
    if (faults.faultsInjected() == 0) {
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(readBack, "payload");
      break;
    }
    // Every fault is either reported or harmless; a success must have done the work.
    if (answer == 0) {
      EXPECT_EQ(readBack, "payload") << "fault at call " << n;
    }
    EXPECT_EQ(file_fixture::openDescriptors(), descriptors) << "fault at call " << n;
  }
  // Had the injector never fired, the loop would have ended at n = 1 with nothing tested.
  EXPECT_GT(n, 8u);  // the workload makes more calls than that; the loop reached them all
}

// COPY onto a free name and RENAME, with every file call failing in turn: a success has done
// the whole work, a failure has done none of it (the source as it was, no target), and no
// second name or temporary file is left either way.
TEST_F(FaultInjectionTest, AFaultLoopOverACopyOrRenameToAFreeNameDoesAllOrNothing) {
  const std::string bytes(70000, 'n');
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "COPY" : "RENAME");
    const int descriptors = file_fixture::openDescriptors();
    for (uint64_t n = 1;; ++n) {
      // Both names are reset each round, because a round that succeeded has left a target behind
      // and, for a rename, no source.
      const std::string source = put("source.txt", bytes);
      const std::string target = path("target.txt");
      std::filesystem::remove(target);
      // These two outlive the injector, so the checks run with the real calls back in the table.
      int32_t answer = 0;
      uint64_t injected = 0;
      {
        host::FaultInjector faults;
        faults.failCall(host::OsCall::anyFile, n, EIO);
        answer = _drv_CopyOrRenameFile(source.c_str(), target.c_str(), mode);
        injected = faults.faultsInjected();
      }
      if (answer == 0) {
        EXPECT_EQ(contents(target), bytes) << "fault at call " << n;
        EXPECT_EQ(std::filesystem::exists(source), mode == 0) << "fault at call " << n;
      } else {
        EXPECT_EQ(contents(source), bytes) << "fault at call " << n;
        EXPECT_FALSE(std::filesystem::exists(target)) << "fault at call " << n;
      }
      // Two names exist only after a successful copy; a successful rename leaves just the target,
      // and a failure just the source.
      EXPECT_EQ(entries(), mode == 0 && answer == 0 ? 2u : 1u) << "fault at call " << n;
      EXPECT_EQ(file_fixture::openDescriptors(), descriptors) << "fault at call " << n;
      if (injected == 0 || HasFailure()) {
        EXPECT_EQ(answer, 0);
        break;
      }
    }
  }
}

TEST_F(FaultInjectionTest, AFaultLoopOverACopyNeverLeavesHalfATarget) {
  const std::string source = put("source.txt", std::string(70000, 'n'));
  const std::string target = put("target.txt", "old");
  const int descriptors = file_fixture::openDescriptors();
  for (uint64_t n = 1;; ++n) {
    host::FaultInjector faults;
    faults.failCall(host::OsCall::anyFile, n, EIO);
    const int32_t answer = _drv_CopyOrRenameFile(source.c_str(), target.c_str(), 0);
    const std::string now = contents(target);
    if (faults.faultsInjected() == 0) {
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(now, std::string(70000, 'n'));
      break;
    }
    // A fault may be absorbed and the copy still succeed, so both outcomes are allowed, but each
    // with its own contents: all new bytes on success, all old ones on failure.
    EXPECT_TRUE(answer == 0 ? now == std::string(70000, 'n') : now == "old")
        << "fault at call " << n << " answered " << answer;
    EXPECT_EQ(entries(), 2u) << "fault at call " << n;
    EXPECT_EQ(file_fixture::openDescriptors(), descriptors) << "fault at call " << n;
    // A success has replaced the target, and the next round needs "old" back to recognise a
    // failure that left it alone.
    if (answer == 0) put("target.txt", "old");
  }
}

}  // namespace
