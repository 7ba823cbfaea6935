// Positioning, the lock byte with its count of holds (also against another process), the
// length refresh of shared files, and FLUSH.
#include "engine/position.h"

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "engine/records_io.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

// Each test gets its file, `path`, inside the base class's `dir`. The base is built first and
// destroyed last, so `path` can be made from `dir`, and `block` closes its file before the folder
// is removed.
class PositionTest : public EngineTest {
 protected:
  // The bytes are written before the open, so the length the block caches at open is that of
  // `bytes`. A failed open is reported with EXPECT because the ASSERT macros need a function that
  // returns void.
  Block& openOn(const std::string& bytes, int32_t mode = kReadWriteDenyNone) {
    writeFile(path, bytes);
    block = std::make_unique<Block>(path, 10);
    EXPECT_EQ(engine::openFile(block->get(), mode), 0);
    return *block;
  }
  std::unique_ptr<Block> second() {
    auto other = std::make_unique<Block>(path, 10);
    EXPECT_EQ(engine::openFile(other->get(), kReadWriteDenyNone), 0);
    return other;
  }

  std::string path = dir.file("pos.txt");
  std::unique_ptr<Block> block;
};

TEST_F(PositionTest, SetAndResetChooseTheNextRead) {
  openOn("ONE\r\nTWO\r\n");
  (*block)->nextPosition = 7;
  EXPECT_EQ(engine::set(block->get()), 0);
  EXPECT_EQ(+(*block)->nextPosition, 1u);
  // Positions count from 1: ONE and its CR LF fill bytes 1 to 5, so TWO starts at 6. A pointer of
  // 0 ends up as 1, just like SET.
  EXPECT_EQ(engine::setPointer(block->get(), 6), 0);
  EXPECT_EQ(+(*block)->nextPosition, 6u);
  EXPECT_EQ(engine::setPointer(block->get(), 0), 0);
  EXPECT_EQ(+(*block)->nextPosition, 1u);
  // The first four bytes are the position, low byte first (6 here), and the other nine are
  // ignored. The length is passed because the zero bytes would end a C string early.
  EXPECT_EQ(engine::reset(block->get(), "\x06\x00\x00\x00 trailing", 13), 0);
  ASSERT_EQ(engine::next(block->get()), 0);
  EXPECT_EQ(block->record(), padded("TWO", 10));
  // SET keeps the current record.
  EXPECT_EQ(engine::set(block->get()), 0);
  EXPECT_EQ(engine::pointer(block->get()), 6u);
}

TEST_F(PositionTest, NestedLocksHoldTheByteUntilTheLastUnlock) {
  openOn("DATA\r\n");
  auto other = second();
  EXPECT_EQ(engine::unlock(block->get()), 0);  // without a lock: nothing happens
  EXPECT_EQ(+(*block)->lockDepth, 0);
  ASSERT_EQ(engine::lockAttempt(block->get()), 0);
  // Each grant adds one to the count, so the first unlock below leaves 1 and the other handle is
  // still refused. Only the second one frees the byte.
  ASSERT_EQ(engine::lockAttempt(block->get()), 0);  // the host is asked again and grants it
  EXPECT_EQ(+(*block)->lockDepth, 2);
  EXPECT_EQ(engine::lockAttempt(other->get()), 32);
  EXPECT_EQ(+(*other)->lockDepth, 0);
  ASSERT_EQ(engine::unlock(block->get()), 0);
  EXPECT_EQ(engine::lockAttempt(other->get()), 32);
  ASSERT_EQ(engine::unlock(block->get()), 0);
  EXPECT_EQ(engine::lockAttempt(other->get()), 0);
}

TEST_F(PositionTest, TheHoldCountStopsAt255WithoutLosingTheLock) {
  openOn("DATA\r\n");
  for (int i = 0; i < 255; ++i) ASSERT_EQ(engine::lockAttempt(block->get()), 0);
  // Zeroed after the 255 grants, so the count of 0 below shows that attempt 256 is refused before
  // the host is asked.
  host::resetOsCallCounts();
  EXPECT_EQ(engine::lockAttempt(block->get()), 5);
  EXPECT_EQ(host::osCallCounts().lock, 0u);
  EXPECT_EQ(+(*block)->lockDepth, 255);
  EXPECT_EQ(engine::takeWriteHold(block->get()), 5);
  block->setRecord("MORE");
  EXPECT_EQ(engine::write(block->get(), 0, 10), 5);  // a shared write needs a hold
  EXPECT_EQ(+(*block)->lockDepth, 255);

  auto other = second();
  EXPECT_EQ(engine::lockAttempt(other->get()), 32);
  // 255 less 254 leaves one hold, which must still keep the other handle out.
  for (int i = 0; i < 254; ++i) ASSERT_EQ(engine::unlock(block->get()), 0);
  EXPECT_EQ(engine::lockAttempt(other->get()), 32);
  ASSERT_EQ(engine::unlock(block->get()), 0);
  EXPECT_EQ(engine::lockAttempt(other->get()), 0);
}

TEST_F(PositionTest, ALockHeldByAnotherProcessIsRefused) {
  openOn("DATA\r\n");
  // `ready` tells the parent that the child has its lock; `release` keeps the child alive, and so
  // the lock held, until the parent has made its checks.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the file itself: a descriptor inherited through fork shares the parent's
    // open file, so it would not stand for another program.
    Block mine(path, 10);
    int status = engine::openFile(mine.get(), kReadWriteDenyNone) == 0 &&
                         engine::lockAttempt(mine.get()) == 0
                     ? 0
                     : 1;
    // Sent on failure too, so that the parent's read gets an answer instead of waiting.
    const char byte = static_cast<char>(status);
    (void)!::write(ready[1], &byte, 1);
    char go = 0;
    (void)!::read(release[0], &go, 1);
    // Leaves without running destructors, so the child neither goes on with the test nor removes
    // the folder the parent still uses.
    _exit(status);
  }
  char childStatus = 1;
  ASSERT_EQ(::read(ready[0], &childStatus, 1), 1);
  ASSERT_EQ(childStatus, 0);
  EXPECT_EQ(engine::lockAttempt(block->get()), 32);
  EXPECT_EQ(+(*block)->lockDepth, 0);
  block->setRecord("MINE");
  EXPECT_EQ(engine::write(block->get(), 0, 10), 5);  // the write's hold is refused too
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  // Waiting for the exit comes before the next attempt, which could otherwise run while the child
  // still holds the byte.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(engine::lockAttempt(block->get()), 0);  // the child's exit gave it back
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(PositionTest, TheLengthIsRefreshedOnlyForSharedPassThroughFiles) {
  struct Row {
    int32_t mode;
    const char* driverString;
    uint32_t seen;
  } rows[] = {
      {kReadWriteDenyNone, "", 12},              // others may write: asked every time
      {kReadWriteDenyNone, "/QUICKSCAN=ON", 6},  // the buffered window is trusted
      {0x02, "", 6},                             // sharing 0: not deny none
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    writeFile(path, "DATA\r\n");
    Block mine(path, 10, row.driverString);
    ASSERT_EQ(engine::openFile(mine.get(), row.mode), 0);
    // The file grows from 6 to 12 bytes behind the open block, so 12 means the host was asked and
    // 6 that the cached length was used.
    writeFile(path, "DATA\r\nMORE\r\n");  // another program appends
    uint32_t count = 0;
    ASSERT_EQ(engine::bytes(mine.get(), &count), 0);
    EXPECT_EQ(count, row.seen);
  }
}

TEST_F(PositionTest, ALengthBeyond31BitsFailsTheRefreshAndKeepsTheCachedOne) {
  openOn("DATA\r\n");
  // 0x80000000 is one byte more than the largest length served, 0x7FFFFFFF.
  ASSERT_EQ(truncate(path.c_str(), off_t{0x80000000}), 0);
  EXPECT_EQ(engine::refreshLength(block->get()), 5);
  EXPECT_EQ(+(*block)->fileLength, 6u);
  uint32_t count = 0;
  EXPECT_EQ(engine::bytes(block->get(), &count), 5);
  // The call fails, yet the count is still filled in from the cached length.
  EXPECT_EQ(count, 6u);
  // A read whose window ends below 2^31 - 1 is not harmed by the longer file; one that reaches
  // past it asks the length and is refused.
  (*block)->nextPosition = 1;
  EXPECT_EQ(engine::next(block->get()), 0);
  (*block)->nextPosition = 0x7FFFFF00;
  // This position lies only 255 below 0x7FFFFFFF, so the read's window crosses the limit.
  EXPECT_EQ(engine::next(block->get()), 5);
}

TEST_F(PositionTest, FlushStoresPendingLinesAndReportsAFailedWriteBack) {
  openOn("", kReadWriteDenyWrite);
  block->setRecord("PENDING");
  ASSERT_EQ(engine::write(block->get(), 0, 10), 0);
  EXPECT_EQ(readFile(path), "");
  EXPECT_EQ(engine::flush(block->get()), 0);
  EXPECT_EQ(readFile(path), "PENDING\r\n");
  {
    FailingWrites failing;
    // The write succeeds even now, since the line only goes into the buffer; the error surfaces at
    // the flush.
    ASSERT_EQ(engine::write(block->get(), 0, 10), 0);
    EXPECT_EQ(engine::flush(block->get()), 5);
  }
  // The real write call is back once the scope ends. The file then gains the kept line exactly
  // once.
  EXPECT_EQ(engine::flush(block->get()), 0);  // the bytes kept for the next flush
  EXPECT_EQ(readFile(path), "PENDING\r\nPENDING\r\n");
}

TEST_F(PositionTest, EofLooksAtTheNextReadsFirstByte) {
  openOn("AB\r\n");
  (*block)->nextPosition = 1;
  // Starts as 9, which is neither answer, so a call that stored nothing would show.
  uint32_t atEnd = 9;
  ASSERT_EQ(engine::eof(block->get(), &atEnd), 0);
  EXPECT_EQ(atEnd, 0u);
  (*block)->nextPosition = 5;
  // The file has 4 bytes, so position 5 is the first one past the end.
  ASSERT_EQ(engine::eof(block->get(), &atEnd), 0);
  EXPECT_EQ(atEnd, 1u);
  (*block)->nextPosition = 0xFFFFFFFF;
  // The largest 32-bit position must count as past the end too, not wrap round to the file's
  // start.
  ASSERT_EQ(engine::eof(block->get(), &atEnd), 0);
  EXPECT_EQ(atEnd, 1u);
}

}  // namespace
}  // namespace engine_test
