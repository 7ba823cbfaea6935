// Whole-file operations: open with its defaults and driver string, close, create, remove,
// copy, rename, empty, the setup hook, and the refusal of files beyond 2^31 - 1 bytes.
#include "engine/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/position.h"
#include "engine/records_io.h"
#include "engine/switches.h"
#include "engine_fixture.h"
#include "host/errors.h"

namespace engine_test {
namespace {

using engine::openFile;

// These tests run the whole-file operations on control blocks made by Block, whose constructor
// runs the setup hook but leaves the file closed. Open attaches a file buffer to the block, record
// writes go through it, and Close stores what is pending and removes the buffer while the block
// and its buffer memory live on. The checks therefore follow which state is reset at each open,
// which survives a close, and what is left after a refusal. Results are read from return codes,
// from the block's fields and from the file itself.
class FileOpsTest : public EngineTest {
 protected:
  // The folder is a member of the base class, so it already exists when this initializer asks it
  // for a name.
  std::string path = dir.file("file.txt");
};

TEST_F(FileOpsTest, OpenChoosesBufferAndFlagsByModeAndRecordSize) {
  struct Row {
    int32_t mode;
    uint32_t recordSize;
    uint32_t bufferSize;
    bool quickScan, readOnly, shareDenyNone;
  } rows[] = {
      {0x22, 100, 1024, true, false, false}, {0x42, 400, 800, false, false, true},
      {0x40, 100, 512, false, true, true},   {0x12, 600, 1200, true, false, false},
      {0x30, 10, 1024, true, true, false},   {0x02, 10, 512, false, false, false},
  };
  writeFile(path, "LINE\r\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.mode << " " << std::dec << row.recordSize);
    Block block(path, row.recordSize);
    ASSERT_EQ(openFile(block.get(), row.mode), 0);
    EXPECT_EQ(+block->bufferSize, +row.bufferSize);
    EXPECT_EQ((block->engineFlags & engine_flag::quickScan) != 0, row.quickScan);
    EXPECT_EQ((block->engineFlags & engine_flag::readOnly) != 0, row.readOnly);
    EXPECT_EQ((block->engineFlags & engine_flag::shareDenyNone) != 0, row.shareDenyNone);
    ASSERT_NE(block.buffer(), nullptr);
    EXPECT_EQ(+block.buffer()->data, +block->bufferMemory);
    EXPECT_EQ(+block.buffer()->capacity, +row.bufferSize);
    EXPECT_EQ(block.buffer()->isBuffered(), row.quickScan);
    EXPECT_EQ(+block->fileLength, 6u);
    EXPECT_EQ(engine::closeFile(block.get()), 0);
    EXPECT_EQ(block.buffer(), nullptr);
  }
}

TEST_F(FileOpsTest, TheDriverStringComesAfterTheDefaultsAtEveryOpen) {
  writeFile(path, "");
  Block block(path, 100, "/QUICKSCAN=OFF/CLIP=OFF/TAB=3");
  ASSERT_EQ(openFile(block.get(), kReadWriteDenyWrite), 0);
  EXPECT_FALSE(block->engineFlags & engine_flag::quickScan);
  EXPECT_FALSE(block.buffer()->isBuffered());
  EXPECT_EQ(+block->clip, 0);
  EXPECT_EQ(+block->tabSize, 3);
  engine::closeFile(block.get());

  block.setDriverString("");
  ASSERT_EQ(openFile(block.get(), kReadWriteDenyWrite), 0);
  EXPECT_TRUE(block->engineFlags & engine_flag::quickScan);
  EXPECT_EQ(+block->clip, 1);
  EXPECT_EQ(+block->tabSize, 8);
}

TEST_F(FileOpsTest, MarkerAndCtrlZSettingSurviveCloseAndReopen) {
  writeFile(path, "");
  Block block(path, 10);
  const char* reply = nullptr;
  uint32_t length = 0;
  engine::applySwitch(block.get(), "ENDOFRECORD=1,10", &reply, &length);
  engine::applySwitch(block.get(), "CTRLZISEOF=OFF", &reply, &length);
  ASSERT_EQ(openFile(block.get(), kReadWriteDenyNone), 0);
  engine::closeFile(block.get());
  ASSERT_EQ(openFile(block.get(), kReadWriteDenyNone), 0);
  EXPECT_EQ(block.marker(), "\n");
  EXPECT_TRUE(block->engineFlags & engine_flag::ctrlZIgnored);
}

TEST_F(FileOpsTest, ASwitchBeforeTheFirstOpenMakesTheBufferThatOpenReuses) {
  writeFile(path, "");
  Block block(path, 10);
  const char* reply = nullptr;
  uint32_t length = 0;
  engine::applySwitch(block.get(), "QUICKSCAN=ON", &reply, &length);
  FileBuffer* early = block.buffer();
  ASSERT_NE(early, nullptr);
  ASSERT_EQ(openFile(block.get(), kReadWriteDenyNone), 0);
  EXPECT_EQ(block.buffer(), early);
}

TEST_F(FileOpsTest, AFailedOpenLeavesNoFileBuffer) {
  struct Row {
    std::string name;
    int32_t error;
  } rows[] = {
      {"", 45},                                // the host's name check
      {dir.file("missing.txt"), 2},            // no such file
      {dir.file("no-folder/missing.txt"), 3},  // no such folder
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Block block(row.name, 10);
    EXPECT_EQ(openFile(block.get(), kReadWriteDenyNone), row.error);
    EXPECT_EQ(block.buffer(), nullptr);
  }
}

TEST_F(FileOpsTest, OpenKeepsTheCheckedName) {
  writeFile(path, "");
  Block block(path + "   ", 10);  // the host's check drops trailing blanks
  ASSERT_EQ(openFile(block.get(), kReadWriteDenyNone), 0);
  EXPECT_EQ(std::string(block->fileName), path);
}

TEST_F(FileOpsTest, AFileBeyondTwoGigabytesIsRefusedWithAReadableReason) {
  writeFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), off_t{0x80000000}), 0);  // sparse: costs no space
  Block block(path, 10);
  Qor$clearerror();
  EXPECT_EQ(openFile(block.get(), kReadWriteDenyNone), 5);
  EXPECT_EQ(block.buffer(), nullptr);
  EXPECT_NE(std::string(Qor$FILEERROR()).find("2147483647"), std::string::npos);

  ASSERT_EQ(truncate(path.c_str(), off_t{0x7FFFFFFF}), 0);  // the largest that is served
  EXPECT_EQ(openFile(block.get(), kReadWriteDenyNone), 0);
  EXPECT_EQ(+block->fileLength, 0x7FFFFFFFu);
}

TEST_F(FileOpsTest, CloseStoresBufferedLinesAndDropsTheLockCount) {
  writeFile(path, "");
  Block block(path, 10);
  ASSERT_EQ(openFile(block.get(), kReadWriteDenyWrite), 0);
  block.setRecord("HELLO");
  ASSERT_EQ(engine::write(block.get(), 0, 10), 0);
  ASSERT_EQ(engine::lockAttempt(block.get()), 0);
  EXPECT_EQ(readFile(path), "");  // still in the buffer
  EXPECT_EQ(engine::closeFile(block.get()), 0);
  EXPECT_EQ(readFile(path), "HELLO\r\n");
  EXPECT_EQ(+block->lockDepth, 0);
  EXPECT_NE(+block->bufferMemory, nullptr);  // kept for the next open

  // The lock byte went with the handle: another handle gets it at once.
  Block other(path, 10);
  ASSERT_EQ(openFile(other.get(), kReadWriteDenyNone), 0);
  EXPECT_EQ(engine::lockAttempt(other.get()), 0);
}

TEST_F(FileOpsTest, CreateMakesTheFileAndLeavesItClosed) {
  Block block(path, 10);
  ASSERT_EQ(engine::createFile(block.get()), 0);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(block.buffer(), nullptr);

  Block unnamed("", 10);
  EXPECT_EQ(engine::createFile(unnamed.get()), 45);
}

TEST_F(FileOpsTest, RemoveAnswersTheHostsReasons) {
  writeFile(path, "x");
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  struct Row {
    std::string name;
    int32_t error;
  } rows[] = {
      {path, 0},
      {path, 2},  // already gone
      {dir.file("no-folder/file.txt"), 3},
      {dir.file("folder"), 5},  // the host refuses: a folder is no file
      {"", 45},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Block block(row.name, 10);
    EXPECT_EQ(engine::removeFile(block.get()), row.error);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(FileOpsTest, CopyAndRenameGoThroughTheHost) {
  writeFile(path, "DATA\r\n");
  Block block(path, 10);
  ASSERT_EQ(engine::copyFile(block.get(), dir.file("copy.txt").c_str()), 0);
  EXPECT_EQ(readFile(dir.file("copy.txt")), "DATA\r\n");
  ASSERT_EQ(engine::renameFile(block.get(), dir.file("moved.txt").c_str()), 0);
  EXPECT_EQ(readFile(dir.file("moved.txt")), "DATA\r\n");
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_NE(engine::copyFile(block.get(), dir.file("again.txt").c_str()), 0);  // source gone
}

TEST_F(FileOpsTest, EmptyCutsTheFileAndPendingLinesGoFirst) {
  writeFile(path, "ONE\r\nTWO\r\n");
  Block block(path, 10);
  ASSERT_EQ(openFile(block.get(), kReadWriteDenyWrite), 0);
  block.setRecord("THREE");
  ASSERT_EQ(engine::write(block.get(), 0, 10), 0);
  ASSERT_EQ(engine::emptyFile(block.get()), 0);
  EXPECT_EQ(readFile(path), "");
  uint32_t count = 99;
  ASSERT_EQ(engine::bytes(block.get(), &count), 0);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(engine::write(block.get(), 0, 10), 0);  // appends at the new end
  engine::closeFile(block.get());
  EXPECT_EQ(readFile(path), "THREE\r\n");
}

// Another program's EMPTY that comes while a shared ADD holds the lock byte (here: while the
// ADD's line is being written, after it asked the length) waits for the hold like a write,
// and is refused while the hold stays: the ADD's line lands where the length said, and the
// file never starts with bytes nobody wrote.
// Every open that admits other writers (deny none, sharing code 0, deny read) cuts under the
// hold: a writer that has just asked the length would otherwise write past the cut.
TEST_F(FileOpsTest, EmptyOfASharedFileWaitsForAWritersHold) {
  const struct {
    int32_t writerMode;
    int32_t emptierMode;
  } rows[] = {{kReadWriteDenyNone, kReadWriteDenyNone}, {kReadWriteDenyNone, 0x02}, {0x41, 0x32}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.writerMode << " " << row.emptierMode);
    writeFile(path, "ONE\r\n");
    Block writer(path, 10);
    Block emptier(path, 10);
    ASSERT_EQ(openFile(writer.get(), row.writerMode), 0);
    ASSERT_EQ(openFile(emptier.get(), row.emptierMode), 0);
    static Drv_FCB* other = nullptr;
    static int32_t emptied = -1;
    static ssize_t (*real)(int, const void*, size_t, off_t) = nullptr;
    other = emptier.get();
    emptied = -1;
    real = host::osCalls().pwrite;
    host::osCalls().pwrite = [](int fd, const void* bytes, size_t count, off_t offset) -> ssize_t {
      if (emptied == -1) emptied = engine::emptyFile(other);
      return real(fd, bytes, count, offset);
    };
    writer.setRecord("TWO");
    const int32_t added = engine::write(writer.get(), 0, 10);
    host::osCalls().pwrite = real;
    EXPECT_EQ(added, 0);
    EXPECT_EQ(emptied, 5);
    EXPECT_EQ(readFile(path), "ONE\r\nTWO\r\n");
    ASSERT_EQ(engine::emptyFile(emptier.get()), 0);  // once the hold is given back
    EXPECT_EQ(+emptier->lockDepth, 0);
    EXPECT_EQ(readFile(path), "");
    engine::closeFile(writer.get());
    engine::closeFile(emptier.get());
  }
}

TEST_F(FileOpsTest, EmptyOnAReadOnlyFileFailsWith5) {
  writeFile(path, "ONE\r\n");
  Block block(path, 10);
  ASSERT_EQ(openFile(block.get(), kReadOnlyDenyNone), 0);
  EXPECT_EQ(engine::emptyFile(block.get()), 5);
  EXPECT_EQ(+block->fileLength, 5u);
  EXPECT_EQ(readFile(path), "ONE\r\n");
}

TEST_F(FileOpsTest, SetupGivesTheSwitchDefaultsAndCanRunAgain) {
  Block block(path, 40);
  EXPECT_EQ(+block->clip, 1);
  EXPECT_EQ(+block->tabSize, 8);
  EXPECT_EQ(block.marker(), "\r\n");
  ASSERT_NE(+block->oemCopy, nullptr);
  EXPECT_EQ(engine::setupHook(block.get(), 1), 0);  // creation: nothing to do
  // The larger size makes the second setup work with a different record size than the first. The
  // host's record buffer was made for 40 bytes, so the size goes back before the next hook runs.
  block->recordSize = 80;
  EXPECT_EQ(engine::setupHook(block.get(), 0), 0);  // a re-binding replaces the blocks
  block->recordSize = 40;
  EXPECT_EQ(engine::textChangedHook(block.get(), 2), 0);
}

}  // namespace
}  // namespace engine_test
