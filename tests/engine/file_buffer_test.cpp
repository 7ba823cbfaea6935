// FileBuffer: the window, the end-of-data mark, what is served from memory and what goes to
// the host, write-back on resize and flush, truncation, length and the lock byte.
#include "engine/file_buffer.h"

#include <unistd.h>

#include <vector>

#include "engine_fixture.h"
#include "host/os/fault_injection.h"
#include "host/os/os_file.h"

namespace engine_test {
namespace {

// These tests drive a FileBuffer directly on a real temporary file and compare three views of it:
// its own fields and flags, the counts of host calls, and the file's contents as readFile sees
// them through a separate stream. A typical test goes through openOn, moves with seek or fetch,
// changes bytes with write, and then checks what stayed in the window and what reached the file.
// Buffered writes wait under the dirty flag until a flush, a resize, a mode change or a truncation
// stores them. Failure tests make the host's writes fail inside a scope, then flush again after it
// to show that no pending byte was lost.
constexpr char kTen[] = "0123456789";

class FileBufferTest : public EngineTest {
 protected:
  // A FileBuffer on `bytes` with a window of `capacity` bytes of its own memory.
  FileBuffer& openOn(const std::string& bytes, uint32_t capacity, bool bufferedMode = true) {
    // Running this again in the same test is allowed, provided the buffer was released first: the
    // file is rewritten from scratch, so text left by an earlier round cannot satisfy a later
    // check.
    path = dir.file("data.txt");
    writeFile(path, bytes);
    fb.init();
    EXPECT_EQ(fb.open(path.c_str(), kReadWriteDenyNone), 0);
    // The first argument selects the mode, 0 for buffered and 1 for pass-through; the null pointer
    // makes the buffer allocate its own window instead of using lent memory.
    fb.attach(bufferedMode ? 0 : 1, nullptr, capacity);
    // Opening and attaching may call the host themselves, so the counters start from zero only
    // here and the tests count just their own calls.
    host::resetOsCallCounts();
    return fb;
  }
  // Tests that loop over modes have already released the buffer by the time this runs, so release
  // must tolerate a second call.
  void TearDown() override { fb.release(); }

  std::string path;
  FileBuffer fb{};
};

TEST_F(FileBufferTest, ShortRefillPutsTheMarkRightAfterTheData) {
  for (const bool bufferedMode : {true, false}) {
    SCOPED_TRACE(bufferedMode ? "buffered" : "pass-through");
    openOn("0123456789ABCDEFGHIJ", 16, bufferedMode);
    // The file has 20 bytes, so a read at offset 10 finds 10 of the 16 asked for: validBytes
    // becomes 10 and the mark, value 26, lands in data[10], overwriting no data.
    ASSERT_NE(fb.fetch(10, 16), nullptr);  // count == capacity, only 10 bytes left
    EXPECT_EQ(+fb.validBytes, 10u);
    EXPECT_EQ(fb.data[10], 26);
    // A fetch at the very end still returns a pointer. The caller learns that nothing was there
    // from validBytes being 0 or the mark in data[0], not from a null result.
    ASSERT_NE(fb.fetch(20, 1), nullptr);  // exactly at the end of the file
    EXPECT_EQ(+fb.validBytes, 0u);
    EXPECT_EQ(fb.data[0], 26);
    fb.release();
  }
}

TEST_F(FileBufferTest, FetchInsideTheWindowIsServedFromMemory) {
  openOn(std::string(kTen) + kTen + kTen, 16);
  ASSERT_NE(fb.fetch(0, 4), nullptr);
  EXPECT_EQ(host::osCallCounts().read, 1u);

  host::resetOsCallCounts();
  // The window covers offsets 0 to 15, and 4 + 12 = 16 is exactly its end, so the answer is a
  // pointer into the existing memory without a seek or a read.
  const char* served = fb.fetch(4, 12);  // ends exactly at windowStart + validBytes
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served, fb.data + 4);
  EXPECT_EQ(host::osCallCounts().read + host::osCallCounts().seek, 0u);

  // Here 4 + 13 = 17 passes the window's end by one. The whole request is refilled from offset 4
  // rather than only the missing byte, because the result must be one contiguous run.
  const char* refilled = fb.fetch(4, 13);  // one byte more: refilled at the offset
  ASSERT_NE(refilled, nullptr);
  EXPECT_EQ(host::osCallCounts().read, 1u);
  EXPECT_EQ(+fb.windowStart, 4u);
  EXPECT_EQ(std::string(refilled, 13), "4567890123456");
}

TEST_F(FileBufferTest, PassThroughRereadsOnEveryFetch) {
  openOn(kTen, 16, false);
  ASSERT_NE(fb.fetch(0, 4), nullptr);
  ASSERT_NE(fb.fetch(0, 4), nullptr);
  // The second fetch asks for the same four bytes the window already holds, yet goes to the host
  // again: in this mode the window's contents are not reused.
  EXPECT_EQ(host::osCallCounts().read, 2u);
}

TEST_F(FileBufferTest, FetchOverCapacityFailsWithoutTouchingTheFile) {
  openOn(kTen, 16);
  ASSERT_EQ(fb.seek(10), 0);
  ASSERT_EQ(fb.write("AB", 2), 2);  // pending bytes must stay pending
  // An arbitrary value planted beforehand shows that a refusal for size leaves lastError as it
  // was, so callers must check the null result and not the error code.
  fb.lastError = 77;
  host::resetOsCallCounts();
  // 17 bytes can never fit a window of 16. The check has to come before any write-back or refill,
  // or a hopeless request would disturb the pending AB.
  EXPECT_EQ(fb.fetch(0, 17), nullptr);
  const host::OsCallCounts counts = host::osCallCounts();
  EXPECT_EQ(counts.read + counts.write + counts.seek, 0u);
  EXPECT_EQ(+fb.lastError, 77);
  EXPECT_TRUE(fb.flags & FileBuffer::dirty);
  EXPECT_EQ(readFile(path), kTen);
}

TEST_F(FileBufferTest, SeekToTheWindowsEndStaysInsideAndAWriteAppends) {
  openOn(kTen, 16);
  ASSERT_NE(fb.fetch(0, 10), nullptr);
  // The window holds offsets 0 to 9, and its end, 10, still counts as inside. That lets the write
  // that follows extend the window in place, from 10 valid bytes to 12, instead of starting a new
  // one.
  ASSERT_EQ(fb.seek(10), 0);
  EXPECT_FALSE(fb.flags & FileBuffer::stale);
  EXPECT_EQ(+fb.cursor, 10u);
  ASSERT_EQ(fb.write("AB", 2), 2);
  EXPECT_EQ(+fb.validBytes, 12u);
  EXPECT_EQ(host::osCallCounts().write, 0u);
  EXPECT_EQ(readFile(path), kTen);  // still only in the window
  ASSERT_EQ(fb.flush(), 0);
  EXPECT_EQ(host::osCallCounts().write, 1u);
  EXPECT_EQ(readFile(path), std::string(kTen) + "AB");
}

TEST_F(FileBufferTest, GrowingKeepsUnwrittenBytesShrinkingWritesThemBack) {
  openOn("", 16);
  ASSERT_EQ(fb.write("HELLO", 5), 5);
  // Moving to larger memory copies the five pending bytes and keeps them dirty, so growing costs
  // no host write.
  fb.attach(0, nullptr, 64);
  EXPECT_EQ(+fb.capacity, 64u);
  EXPECT_TRUE(fb.flags & FileBuffer::dirty);
  EXPECT_EQ(std::string(fb.data, 5), "HELLO");
  EXPECT_EQ(host::osCallCounts().write, 0u);

  ASSERT_EQ(fb.write(" WORLD", 6), 6);
  // Eleven pending bytes cannot fit in 8, so they are stored first and the new window starts
  // empty.
  fb.attach(0, nullptr, 8);  // smaller than the pending bytes
  EXPECT_EQ(+fb.capacity, 8u);
  EXPECT_EQ(+fb.validBytes, 0u);
  EXPECT_FALSE(fb.flags & FileBuffer::dirty);
  EXPECT_EQ(readFile(path), "HELLO WORLD");
}

// A smaller window (or none, when no memory is left) may only replace one with pending bytes
// once they are stored: when they cannot be, the old window stays with all of them.
TEST_F(FileBufferTest, AShrinkWhoseWriteBackFailsKeepsTheWindowAndItsBytes) {
  enum class Memory { own, lent, none };
  for (Memory kind : {Memory::own, Memory::lent, Memory::none}) {
    SCOPED_TRACE(static_cast<int>(kind));
    openOn("", 16);
    ASSERT_EQ(fb.write("HELLO WORLD", 11), 11);
    char* before = fb.data;
    // The lent block is one byte longer than the capacity asked for and is filled with x, so that
    // any byte copied into it by the failed attach would show.
    std::vector<char> lent(9, 'x');
    {
      host::FaultInjector faults;
      faults.failCall(host::OsCall::pwrite, 1, EIO, true);
      if (kind == Memory::none) faults.failAllocation(1, true);
      // attach returns the memory in use afterwards. Getting the old pointer back is how a caller
      // sees that the swap did not happen, and lent memory then stays unused.
      EXPECT_EQ(fb.attach(0, kind == Memory::lent ? lent.data() : nullptr, 8), before);
      EXPECT_NE(+fb.lastError, 0);
      // Without this check the test could pass with no fault ever having fired.
      EXPECT_GT(faults.faultsInjected(), 0u);
    }
    EXPECT_EQ(+fb.data, before);
    EXPECT_EQ(+fb.capacity, 16u);
    EXPECT_EQ(+fb.validBytes, 11u);
    // The window is still the buffer's own allocation, so the flag must stay set for release to
    // free it.
    EXPECT_TRUE(fb.flags & FileBuffer::ownsData);
    EXPECT_EQ(std::string(lent.data(), lent.size()), std::string(9, 'x'));
    ASSERT_EQ(fb.flush(), 0);
    EXPECT_EQ(readFile(path), "HELLO WORLD");
    fb.release();
  }
}

TEST_F(FileBufferTest, SwitchingToPassThroughWritesPendingBytesFirst) {
  openOn("", 16);
  ASSERT_EQ(fb.write("AB", 2), 2);
  // The capacity stays at 16 and only the mode changes. Pass-through keeps no unwritten bytes, so
  // the pending ones must be stored at the switch.
  fb.attach(1, nullptr, 16);
  EXPECT_FALSE(fb.isBuffered());
  EXPECT_EQ(readFile(path), "AB");
}

TEST_F(FileBufferTest, FlushOfACleanWindowEmptiesIt) {
  openOn(kTen, 16);
  ASSERT_NE(fb.fetch(0, 4), nullptr);
  // Nothing is dirty, so no write happens, but the window is still dropped; a later fetch
  // therefore sees the file as it is by then.
  ASSERT_EQ(fb.flush(), 0);
  EXPECT_EQ(+fb.validBytes, 0u);
  EXPECT_EQ(host::osCallCounts().write, 0u);
  ASSERT_NE(fb.fetch(0, 4), nullptr);
  EXPECT_EQ(host::osCallCounts().read, 2u);  // the next fetch refilled
}

TEST_F(FileBufferTest, FailedFlushKeepsTheBytesForTheNextOne) {
  openOn("", 16);
  ASSERT_EQ(fb.write("DATA", 4), 4);
  {
    // The inner scope puts the real write call back before the second flush, which must then find
    // the same four bytes still dirty.
    FailingWrites failing;
    EXPECT_NE(fb.flush(), 0);
    EXPECT_NE(+fb.lastError, 0);
  }
  EXPECT_TRUE(fb.flags & FileBuffer::dirty);
  EXPECT_EQ(+fb.validBytes, 4u);
  ASSERT_EQ(fb.flush(), 0);
  EXPECT_EQ(readFile(path), "DATA");
}

TEST_F(FileBufferTest, TruncateAfterBufferedWritesKeepsTheBytesBeforeTheCut) {
  openOn(kTen, 16);
  ASSERT_EQ(fb.seek(10), 0);
  ASSERT_EQ(fb.write("XYZ", 3), 3);
  // The pending XYZ covers offsets 10 to 12 and the cut is at 11, so X must survive. That works
  // only if the pending bytes are written before the file is cut.
  ASSERT_EQ(fb.truncate(11), 0);
  EXPECT_EQ(readFile(path), std::string(kTen) + "X");
  EXPECT_TRUE(fb.flags & FileBuffer::stale);
  EXPECT_FALSE(fb.flags & FileBuffer::dirty);
  ASSERT_EQ(fb.truncate(0), 0);
  EXPECT_EQ(readFile(path), "");
}

TEST_F(FileBufferTest, TruncateThatCannotStorePendingBytesCutsNothing) {
  openOn(kTen, 16);
  ASSERT_EQ(fb.seek(10), 0);
  ASSERT_EQ(fb.write("XYZ", 3), 3);
  {
    FailingWrites failing;
    // Storing XYZ fails, so the cut to 2 is not attempted: the file keeps its ten bytes and the
    // three pending ones can still be flushed.
    EXPECT_NE(fb.truncate(2), 0);
  }
  EXPECT_EQ(readFile(path), kTen);
  ASSERT_EQ(fb.flush(), 0);
  EXPECT_EQ(readFile(path), std::string(kTen) + "XYZ");
}

TEST_F(FileBufferTest, LengthLeavesTheHostPositionAlone) {
  openOn(kTen, 16, false);
  ASSERT_EQ(fb.seek(5), 0);
  // Asking the length must not move the position that pass-through reads depend on: the next read
  // has to return the byte at offset 5, not the end of the file.
  EXPECT_EQ(fb.length(), 10u);
  char byte = 0;
  ASSERT_EQ(fb.read(&byte, 1), 1);
  EXPECT_EQ(byte, '5');
  fb.close();
  EXPECT_EQ(fb.length(), 0u);
}

TEST_F(FileBufferTest, ReadsAndSeeksInBothModes) {
  for (const bool bufferedMode : {true, false}) {
    SCOPED_TRACE(bufferedMode ? "buffered" : "pass-through");
    openOn(kTen, 4, bufferedMode);
    char bytes[8] = {};
    ASSERT_EQ(fb.seek(3), 0);
    ASSERT_EQ(fb.read(bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), "345");
    ASSERT_EQ(fb.seek(8), 0);
    EXPECT_EQ(fb.read(bytes, 4), 2);  // only two bytes left
    EXPECT_EQ(std::string(bytes, 2), "89");
    EXPECT_EQ(fb.seek(50), 0);  // past the end counts as success
    EXPECT_EQ(fb.read(bytes, 1), 0);
    if (bufferedMode) {
      // The position is past the end, yet the answer is -1 and not 0: a request of 5 against a
      // window of 4 is refused before the end of data is considered.
      EXPECT_EQ(fb.read(bytes, 5), -1);  // more than the window holds
    }
    fb.release();
  }
}

TEST_F(FileBufferTest, PassThroughWritesGoStraightToTheFile) {
  openOn(kTen, 16, false);
  ASSERT_EQ(fb.seek(2), 0);
  ASSERT_EQ(fb.write("ab", 2), 2);
  EXPECT_EQ(readFile(path), "01ab456789");
  EXPECT_FALSE(fb.flags & FileBuffer::dirty);
}

TEST_F(FileBufferTest, WriteLargerThanTheWindowFailsAndChangesNothing) {
  openOn(kTen, 4);
  ASSERT_EQ(fb.seek(0), 0);
  // Five bytes against a window of 4 are refused as a whole, with no partial write of the first
  // four.
  EXPECT_EQ(fb.write("ABCDE", 5), -1);
  EXPECT_FALSE(fb.flags & FileBuffer::dirty);
  EXPECT_EQ(+fb.validBytes, 0u);
}

TEST_F(FileBufferTest, AWriteThatFillsTheWindowMovesItOn) {
  openOn("", 4);
  ASSERT_EQ(fb.write("ABC", 3), 3);
  // Three bytes held plus three new ones make 6, more than the window's 4. ABC goes to the file
  // and the window restarts at offset 3 with DEF pending.
  ASSERT_EQ(fb.write("DEF", 3), 3);  // does not fit behind ABC: ABC is stored first
  EXPECT_EQ(readFile(path), "ABC");
  EXPECT_EQ(+fb.windowStart, 3u);
  ASSERT_EQ(fb.flush(), 0);
  EXPECT_EQ(readFile(path), "ABCDEF");
}

TEST_F(FileBufferTest, TheLockByteIsExclusiveBetweenHandles) {
  openOn(kTen, 16);
  // Both handles live in the same process, so the lock has to exclude by handle and not merely by
  // process.
  FileBuffer other;
  other.init();
  ASSERT_EQ(other.open(path.c_str(), kReadWriteDenyNone), 0);
  ASSERT_EQ(fb.lock(), 0);
  EXPECT_EQ(other.lock(), 32);
  EXPECT_EQ(+other.lastError, 32);
  ASSERT_EQ(fb.unlock(), 0);
  EXPECT_EQ(other.lock(), 0);
  EXPECT_EQ(other.unlock(), 0);
  other.release();
}

TEST_F(FileBufferTest, CreateMakesAnEmptyClosedFile) {
  FileBuffer made;
  made.init();
  const std::string created = dir.file("new.txt");
  ASSERT_EQ(made.create(created.c_str()), 0);
  // A zero handle means closed: creating does not leave the file open, so using it takes a
  // separate open.
  EXPECT_EQ(+made.handle, 0u);
  EXPECT_EQ(access(created.c_str(), F_OK), 0);
  EXPECT_EQ(readFile(created), "");
  made.release();
}

}  // namespace
}  // namespace engine_test
