// The write routine: appends and rewrites, clipping, lengths, cuts, the final Ctrl-Z, the OEM
// conversion, read-only files, the hold on shared files, failures, and the cost per record.
#include <memory>

#include "engine/position.h"
#include "engine/records_io.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

using engine::write;

class WriteTest : public EngineTest {
 protected:
  Block& openOn(const std::string& bytes, int32_t mode = kReadWriteDenyWrite,
                uint8_t attributes = 0) {
    block.reset();
    writeFile(path, bytes);
    block = std::make_unique<Block>(path, 10, "", attributes);
    EXPECT_EQ(engine::Open(block->get(), mode), 0);
    return *block;
  }
  // Appends a record of `text` (padded with spaces), n bytes of it.
  int32_t add(const std::string& text, uint32_t n = 10) {
    block->setRecord(text);
    return write(block->get(), 0, n);
  }
  std::string closeAndRead() {
    engine::Close(block->get());
    return readFile(path);
  }

  std::string path = dir.file("write.txt");
  std::unique_ptr<Block> block;
};

TEST_F(WriteTest, AddWritesTheRecordClippedOrWhole) {
  struct Row {
    const char* name;
    std::string record;
    uint32_t length;
    bool clip;
    std::string written;
  } rows[] = {
      {"clipped", "AB", 10, true, "AB\r\n"},
      {"not clipped", "AB", 10, false, "AB        \r\n"},
      {"spaces only", "", 10, true, "\r\n"},
      {"spaces only, not clipped", "", 10, false, "          \r\n"},
      {"length 3", "ABCDEFGHIJ", 3, true, "ABC\r\n"},
      {"length above the record", "ABCDEFGHIJ", 99, true, "ABCDEFGHIJ\r\n"},
      {"inner spaces stay", "A  B", 10, true, "A  B\r\n"},
      {"last byte of the record not a space", "ABCDEFGHI ", 10, true, "ABCDEFGHI\r\n"},
      {"one byte before eight spaces", "A", 10, true, "A\r\n"},
      {"a space before the last byte", "ABCDEFGH J", 10, true, "ABCDEFGH J\r\n"},
      {"the last word's first byte", "  C", 10, true, "  C\r\n"},
      {"tab unchanged", "A\tB", 10, true, "A\tB\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    openOn("");
    (*block)->clip = row.clip ? 1 : 0;
    ASSERT_EQ(add(row.record, row.length), 0);
    EXPECT_EQ(+(*block)->recordBytes, row.written.size());
    EXPECT_EQ(engine::pointer(block->get()), 1u);
    EXPECT_EQ(+(*block)->fileLength, row.written.size());
    EXPECT_EQ(closeAndRead(), row.written);
  }
}

TEST_F(WriteTest, TheFirstAppendWritesOverAFinalCtrlZ) {
  const std::string withCtrlZ = std::string("X\r\n") + char{26};
  openOn(withCtrlZ);
  ASSERT_EQ(add("AB"), 0);
  ASSERT_EQ(add("CD"), 0);  // lands right after the first, with no gap
  EXPECT_EQ(+(*block)->fileLength, 11u);
  EXPECT_EQ(closeAndRead(), "X\r\nAB\r\nCD\r\n");

  openOn(withCtrlZ);
  (*block)->engineFlags |= engine_flag::ctrlZIgnored;
  ASSERT_EQ(add("AB"), 0);
  EXPECT_EQ(closeAndRead(), withCtrlZ + "AB\r\n");
}

TEST_F(WriteTest, TheCtrlZTestIsMadeOnceInTheBlocksLife) {
  openOn("X\r\n");
  ASSERT_EQ(add("AB"), 0);  // tests the last byte: no Ctrl-Z
  engine::Close(block->get());
  writeFile(path, std::string("X\r\n") + char{26});
  ASSERT_EQ(engine::Open(block->get(), kReadWriteDenyWrite), 0);
  ASSERT_EQ(add("CD"), 0);
  EXPECT_EQ(closeAndRead(), std::string("X\r\n") + char{26} + "CD\r\n");
}

TEST_F(WriteTest, PutRewritesInPlaceAndLeavesTheRestOfALongerLine) {
  openOn("ABCDEF\r\nNEXT\r\n");
  ASSERT_EQ(engine::readAt(block->get(), 1), 0);
  block->setRecord("XY");
  ASSERT_EQ(write(block->get(), (*block)->recordStart + 1, 10), 0);
  EXPECT_EQ(+(*block)->recordBytes, 4u);
  EXPECT_EQ(+(*block)->fileLength, 14u);
  EXPECT_EQ(closeAndRead(), "XY\r\nEF\r\nNEXT\r\n");
}

TEST_F(WriteTest, PutPastTheEndRaisesTheLength) {
  openOn("ONE\r\nTWO\r\n");
  block->setRecord("LONGER");
  ASSERT_EQ(write(block->get(), 6, 10), 0);
  EXPECT_EQ(+(*block)->fileLength, 13u);
  EXPECT_EQ(closeAndRead(), "ONE\r\nLONGER\r\n");
}

TEST_F(WriteTest, PutBeyondTheEndOfTheFileIsRefused) {
  for (const int32_t mode : {kReadWriteDenyWrite, kReadWriteDenyNone}) {
    SCOPED_TRACE(mode);
    openOn("ONE\r\n", mode);
    block->setRecord("FAR");
    EXPECT_EQ(write(block->get(), 9, 10), 5);
    EXPECT_EQ(write(block->get(), 9, 0), 5);
    EXPECT_EQ(+(*block)->fileLength, 5u);
    ASSERT_EQ(write(block->get(), 6, 10), 0);  // right at the end is an append
    EXPECT_EQ(closeAndRead(), "ONE\r\nFAR\r\n");
  }
}

TEST_F(WriteTest, PutWithPointerZeroAppends) {
  openOn("ONE\r\n");
  block->setRecord("TWO");
  ASSERT_EQ(write(block->get(), 0, 10), 0);
  EXPECT_EQ(engine::pointer(block->get()), 6u);
  EXPECT_EQ(closeAndRead(), "ONE\r\nTWO\r\n");
}

TEST_F(WriteTest, LengthZeroCutsTheFileAndTheNextAddFollowsTheCut) {
  for (const int32_t mode : {kReadWriteDenyWrite, kReadWriteDenyNone}) {
    SCOPED_TRACE(mode);
    openOn("ONE\r\nTWO\r\nTHREE\r\n", mode);
    ASSERT_EQ(engine::readAt(block->get(), 1), 0);
    ASSERT_EQ(write(block->get(), 6, 0), 0);
    EXPECT_EQ(+(*block)->fileLength, 5u);
    EXPECT_TRUE((*block)->engineFlags & engine_flag::hasRecord);  // a cut leaves it
    ASSERT_EQ(add("END"), 0);
    EXPECT_EQ(closeAndRead(), "ONE\r\nEND\r\n");
  }
}

TEST_F(WriteTest, AReadOnlyFileIsNeverTouched) {
  openOn("ONE\r\n", kReadOnlyDenyNone);
  ASSERT_EQ(engine::readAt(block->get(), 1), 0);
  host::resetOsCallCounts();
  EXPECT_EQ(add("TWO"), 5);
  EXPECT_EQ(write(block->get(), 1, 0), 5);
  const host::OsCallCounts counts = host::osCallCounts();
  EXPECT_EQ(counts.write + counts.seek + counts.lock + counts.truncate, 0u);
  EXPECT_TRUE((*block)->engineFlags & engine_flag::hasRecord);
  EXPECT_EQ(closeAndRead(), "ONE\r\n");
}

TEST_F(WriteTest, OemTextIsWrittenConvertedAndTheRecordKeepsItsText) {
  openOn("", kReadWriteDenyWrite, attribute::oemText);
  ASSERT_EQ(add("\xFC\xE4X"), 0);
  EXPECT_EQ(block->record(), padded("\xFC\xE4X", 10));
  EXPECT_EQ(closeAndRead(), "\x81\x84X\r\n");
}

TEST_F(WriteTest, ASharedWriteLocksAndUnlocksAroundItself) {
  openOn("", kReadWriteDenyNone);
  host::resetOsCallCounts();
  ASSERT_EQ(add("ONE"), 0);
  EXPECT_EQ(+(*block)->lockDepth, 0);
  EXPECT_EQ(host::osCallCounts().lock, 1u);

  // With the program's own lock held, the write's hold leaves it held.
  ASSERT_EQ(engine::lockAttempt(block->get()), 0);
  ASSERT_EQ(add("TWO"), 0);
  EXPECT_EQ(+(*block)->lockDepth, 1);
  Block other(path, 10);
  ASSERT_EQ(engine::Open(other.get(), kReadWriteDenyNone), 0);
  EXPECT_EQ(engine::lockAttempt(other.get()), 32);

  // And another handle's writes wait for the lock byte: they fail while it is held.
  other.setRecord("THREE");
  EXPECT_EQ(write(other.get(), 0, 10), 5);
  ASSERT_EQ(engine::unlock(block->get()), 0);
  ASSERT_EQ(write(other.get(), 0, 10), 0);
  engine::Close(other.get());
  EXPECT_EQ(closeAndRead(), "ONE\r\nTWO\r\nTHREE\r\n");
}

TEST_F(WriteTest, AFailedWriteReportsNoRecord) {
  openOn("ONE\r\n", kReadWriteDenyNone);  // pass-through: the write reaches the host at once
  ASSERT_EQ(engine::readAt(block->get(), 1), 0);
  {
    FailingWrites failing;
    EXPECT_EQ(add("TWO"), 5);
  }
  EXPECT_FALSE((*block)->engineFlags & engine_flag::hasRecord);
  EXPECT_EQ(engine::pointer(block->get()), 0u);
  EXPECT_EQ(+(*block)->lockDepth, 0);  // the hold was given back
  EXPECT_EQ(+(*block)->fileLength, 5u);
  EXPECT_EQ(closeAndRead(), "ONE\r\n");
}

TEST_F(WriteTest, AFailedCutIsReported) {
  openOn("ONE\r\nTWO\r\n", kReadWriteDenyWrite);
  block->setRecord("NEW");
  ASSERT_EQ(write(block->get(), 1, 10), 0);  // pending in the buffer
  {
    FailingWrites failing;
    EXPECT_EQ(write(block->get(), 6, 0), 5);
  }
  EXPECT_EQ(+(*block)->fileLength, 10u);
  EXPECT_EQ(closeAndRead(), "NEW\r\nTWO\r\n");
}

// The nth write of file data fails, for n = 1, 2, ... until a run meets no failure. Every
// ADD the program was told succeeded must be in the file, in order, and nothing of a failed
// one may come between them.
TEST_F(WriteTest, AFailingWriteAnywhereLosesNoLineReportedAsWritten) {
  struct Mode {
    const char* name;
    int32_t mode;
    uint32_t window;  // 0: the default buffer
  } modes[] = {{"pass-through", 0x02, 0}, {"buffered, small window", kReadWriteDenyWrite, 24}};
  for (const Mode& mode : modes) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << mode.name << ", write " << n << " fails");
      openOn("", mode.mode);
      if (mode.window) block->buffer()->attach(0, nullptr, mode.window);
      std::string told;
      bool triggered = false;
      {
        FailingNthWrite failing(n);
        for (int i = 0; i < 30; ++i) {
          const std::string line = std::string(1 + i % 7, static_cast<char>('a' + i % 26));
          if (add(line) == 0) {
            told += line + "\r\n";
            EXPECT_TRUE((*block)->engineFlags & engine_flag::hasRecord);
          } else {
            EXPECT_FALSE((*block)->engineFlags & engine_flag::hasRecord);
          }
        }
        triggered = FailingNthWrite::triggered();
      }
      EXPECT_EQ(+(*block)->fileLength, told.size());
      const std::string stored = closeAndRead();  // the bytes kept after a failure go now
      EXPECT_EQ(stored.substr(0, told.size()), told);
      if (!triggered) {
        EXPECT_EQ(stored, told);
        break;
      }
    }
  }
}

TEST_F(WriteTest, BufferedAppendsCostNoAllocationAndWaitForTheFlush) {
  openOn("");
  ASSERT_EQ(add("FIRST"), 0);
  ASSERT_EQ(add("SECOND"), 0);  // the one-time Ctrl-Z test reads the file back here
  host::resetOsCallCounts();
  {
    AllocationWatch watch;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(add("R" + std::to_string(i)), 0);
    EXPECT_EQ(host::osCallCounts().write, 0u);
    EXPECT_EQ(readFile(path), "FIRST\r\n");
    block->setRecord("PUT");
    ASSERT_EQ(write(block->get(), 1, 10), 0);
    EXPECT_EQ(AllocationWatch::count(), 0u);
  }
  ASSERT_EQ(engine::flush(block->get()), 0);
  std::string expected = "PUT\r\n\r\nSECOND\r\n";  // the rest of FIRST stays as a record
  for (int i = 0; i < 50; ++i) expected += "R" + std::to_string(i) + "\r\n";
  EXPECT_EQ(readFile(path), expected);
}

}  // namespace
}  // namespace engine_test
