// The forward scan (fast and byte-by-byte paths, which must agree) on a table of lines, the
// skip over over-long lines across window boundaries, and the backward search with its
// sliding windows.
#include "engine/scan.h"

#include <string>
#include <vector>

#include "engine/records_io.h"
#include "engine/switches.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

constexpr char kCtrlZ = 26;

struct ScanCase {
  const char* name;
  std::string bytes;
  std::string record;  // the ten bytes of the record buffer afterwards
  uint32_t recordBytes;
  int32_t result = 0;
  int32_t tab = 8;
  bool ctrlZEnds = true;
  std::string marker = "\r\n";
};

std::string z(const char* before, const char* after) {
  return std::string(before) + kCtrlZ + after;
}

// L = 10 throughout.
std::vector<ScanCase> scanCases() {
  return {
      {"short line", "ABC\r\n", "ABC       ", 5},
      {"empty line", "\r\n", "          ", 2},
      {"long line", "ABCDEFGHIJKLMN\r\n", "ABCDEFGHIJ", 16},
      {"exactly L", "ABCDEFGHIJ\r\n", "ABCDEFGHIJ", 12},
      {"L - 1 with marker", "ABCDEFGHI\r\n", "ABCDEFGHI ", 11},
      {"tab 8", "A\tB\r\n", "A       B ", 5},
      {"tab 0", "A\tB\r\n", "AB        ", 5, 0, 0},
      {"tab kept", "A\tB\r\n", "A\tB       ", 5, 0, -100},
      {"tab -2", "A\tB\r\n", "A  B      ", 5, 0, -2},
      {"tabs fill the record", "\t\t\tABCD\r\n", "          ", 9, 0, 4},
      {"tab past the end", "ABCDEFGH\tX\r\n", "ABCDEFGH  ", 12},
      {"ctrl-z ends the line", z("AB", "CD\r\n"), "AB        ", 3},
      {"ctrl-z is data", z("AB", "CD\r\n"), z("AB", "CD     "), 7, 0, 8, false},
      {"ctrl-z first", z("", "ABC\r\n"), "          ", 0, 33},
      {"ctrl-z first as data", z("", "ABC\r\n"), z("", "ABC      "), 6, 0, 8, false},
      {"last line without marker", "ABC", "ABC       ", 3},
      {"last line without marker, ctrl-z data", "ABC", "ABC       ", 3, 0, 8, false},
      {"long last line without marker", "ABCDEFGHIJKLMN", "ABCDEFGHIJ", 14},
      {"lone CR is data", "AB\rCD\r\nX\r\n", "AB\rCD     ", 7},
      {"lone CR at the end of the file", "AB\r", "AB\r       ", 3},
      {"marker LF leaves the CR", "ABC\r\n", "ABC\r      ", 5, 0, 8, true, "\n"},
      {"three-byte marker",
       "AB\x01\x02\x03"
       "CD",
       "AB        ", 5, 0, 8, true, "\x01\x02\x03"},
      {"partial three-byte marker", "AB\x01\x02X\x01\x02\x03", "AB\x01\x02X     ", 8, 0, 8, true,
       "\x01\x02\x03"},
      {"ctrl-z in the skipped tail", z("ABCDEFGHIJKL", "MN\r\n"), "ABCDEFGHIJ", 13},
      {"ctrl-z in the tail as data", z("ABCDEFGHIJKL", "MN\r\n"), "ABCDEFGHIJ", 17, 0, 8, false},
      {"stray CR in the tail", "ABCDEFGHIJKL\rM\r\nNEXT\r\n", "ABCDEFGHIJ", 16},
      {"marker split by the record end", "ABCDEFGHI\rXYZ\r\n", "ABCDEFGHI\r", 15},
  };
}

class ScanTest : public EngineTest {
 protected:
  // Opens `bytes` with L = 10, buffered or pass-through, with the row's settings.
  std::unique_ptr<Block> openOn(const std::string& bytes, bool bufferedMode, int32_t tab = 8,
                                bool ctrlZEnds = true, const std::string& marker = "\r\n") {
    writeFile(path, bytes);
    auto block = std::make_unique<Block>(path, 10);
    EXPECT_EQ(
        engine::openFile(block->get(), bufferedMode ? kReadWriteDenyWrite : kReadWriteDenyNone), 0);
    (*block)->tabSize = tab;
    if (!ctrlZEnds) (*block)->engineFlags |= engine_flag::ctrlZIgnored;
    std::string text = "ENDOFRECORD=" + std::to_string(marker.size());
    for (const char c : marker) text += "," + std::to_string(static_cast<unsigned char>(c));
    const char* reply = nullptr;
    uint32_t length = 0;
    engine::applySwitch(block->get(), text.c_str(), &reply, &length);
    return block;
  }

  std::string path = dir.file("scan.txt");
};

TEST_F(ScanTest, BothPathsReadEveryLineAlike) {
  for (const ScanCase& row : scanCases()) {
    for (const bool slow : {false, true}) {
      for (const bool bufferedMode : {true, false}) {
        SCOPED_TRACE(testing::Message() << row.name << (slow ? ", slow" : ", fast")
                                        << (bufferedMode ? ", buffered" : ", pass-through"));
        auto block = openOn(row.bytes, bufferedMode, row.tab, row.ctrlZEnds, row.marker);
        block->setRecord("");
        (*block)->recordStart = 0;
        (*block)->recordBytes = 0;
        const int32_t result =
            slow ? engine::forwardScanSlow(block->get(), 0) : engine::forwardScan(block->get(), 0);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(block->record(), row.record);
        EXPECT_EQ(+(*block)->recordBytes, +row.recordBytes);
      }
    }
  }
}

TEST_F(ScanTest, BothPathsAgreeOnWideRecordsAtEveryOffset) {
  // Records wider than the scan's 16-byte steps, over fixed pseudo-random bytes dense in
  // markers, tabs and Ctrl-Z, so that each lands at every place within a step and at a
  // record's end; every offset of the file is read both ways. The markers include one that
  // starts with a tab, the byte the scan also stops at for expanding.
  const char alphabet[] = {'a', 'b', ' ', '\t', '\r', '\n', kCtrlZ, 'c', 'd', 'e', 'f', 'g'};
  uint32_t seed = 12345;
  std::string bytes;
  for (int i = 0; i < 700; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t pick = (seed >> 16) % 40;
    bytes += pick < sizeof alphabet ? alphabet[pick] : static_cast<char>('h' + pick % 8);
  }
  for (const char* marker : {"ENDOFRECORD=2,13,10", "ENDOFRECORD=1,10", "ENDOFRECORD=2,9,10"}) {
    for (const uint32_t recordSize : {16u, 17u, 31u, 40u, 100u}) {
      for (const bool ctrlZEnds : {true, false}) {
        writeFile(path, bytes);
        Block block(path, recordSize);
        ASSERT_EQ(engine::openFile(block.get(), kReadWriteDenyWrite), 0);
        if (!ctrlZEnds) block->engineFlags |= engine_flag::ctrlZIgnored;
        const char* reply = nullptr;
        uint32_t replyLength = 0;
        engine::applySwitch(block.get(), marker, &reply, &replyLength);
        ASSERT_EQ(+block->markerLength, marker[12] - '0');
        for (uint32_t start = 0; start < bytes.size(); ++start) {
          SCOPED_TRACE(testing::Message() << marker << ", record " << recordSize << ", offset "
                                          << start << (ctrlZEnds ? "" : ", ctrl-z is data"));
          block.setRecord("");
          const int32_t fast = engine::forwardScan(block.get(), start);
          const std::string fastRecord = block.record();
          const uint32_t fastBytes = block->recordBytes;
          block.setRecord("");
          ASSERT_EQ(engine::forwardScanSlow(block.get(), start), fast);
          ASSERT_EQ(block.record(), fastRecord);
          ASSERT_EQ(+block->recordBytes, +fastBytes);
        }
      }
    }
  }
}

TEST_F(ScanTest, BothPathsAgreeOnPlainLinesAroundTheRecordWidth) {
  // Plain lines of every length from empty to past two record widths, each read at its start:
  // lines that end inside the width, exactly at it, and after it (their end in the window
  // fetched or beyond it), in windows that end anywhere relative to the lines.
  std::string bytes;
  std::vector<uint32_t> starts;
  for (uint32_t length = 0; length <= 90; ++length) {
    starts.push_back(static_cast<uint32_t>(bytes.size()));
    for (uint32_t i = 0; i < length; ++i) bytes += static_cast<char>('a' + (i + length) % 26);
    bytes += "\r\n";
  }
  for (const uint32_t recordSize : {16u, 40u}) {
    for (const uint32_t window : {0u, 50u, 97u}) {  // 0: the default buffer
      writeFile(path, bytes);
      Block block(path, recordSize);
      ASSERT_EQ(engine::openFile(block.get(), kReadWriteDenyWrite), 0);
      if (window) block.buffer()->attach(0, nullptr, window);
      for (const uint32_t start : starts) {
        SCOPED_TRACE(testing::Message()
                     << "record " << recordSize << ", window " << window << ", offset " << start);
        block.setRecord("");
        ASSERT_EQ(engine::forwardScan(block.get(), start), 0);
        const std::string fastRecord = block.record();
        const uint32_t fastBytes = block->recordBytes;
        block.setRecord("");
        ASSERT_EQ(engine::forwardScanSlow(block.get(), start), 0);
        ASSERT_EQ(block.record(), fastRecord);
        ASSERT_EQ(+block->recordBytes, +fastBytes);
        const size_t end = bytes.find("\r\n", start);
        ASSERT_EQ(fastBytes, end + 2 - start);
      }
    }
  }
}

// `length` letters, a to z over and over.
std::string plainText(uint32_t length) {
  std::string text;
  for (uint32_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// Opens `block` for the glance tests: pass-through (deny none) or buffered, with `marker`.
void openForGlance(Block& block, bool passThrough, const std::string& marker) {
  ASSERT_EQ(engine::openFile(block.get(), passThrough ? kReadWriteDenyNone : kReadWriteDenyWrite),
            0);
  std::string text = "ENDOFRECORD=" + std::to_string(marker.size());
  for (const char c : marker) text += "," + std::to_string(static_cast<unsigned char>(c));
  const char* reply = nullptr;
  uint32_t replyLength = 0;
  engine::applySwitch(block.get(), text.c_str(), &reply, &replyLength);
}

// Reads the line at `start` three ways, each into a record full of other bytes: the scan, the
// byte-by-byte scan and a NEXT from there (the usual read's own glance where plainReads
// holds): the same answer, record and count (NEXT: and the next place), and, pass-through, as
// many reads of the file for both scans (a shared file's NEXT reads an unended last line
// again under the write hold).
testing::AssertionResult scansAgree(Block& block, uint32_t start, bool passThrough) {
  const uint32_t size = block->recordSize;
  block.setRecord(std::string(size, '#'));
  block->recordBytes = 7;
  host::resetOsCallCounts();
  const int32_t fast = engine::forwardScan(block.get(), start);
  const uint64_t fastReads = host::osCallCounts().read;
  const std::string fastRecord = block.record();
  const uint32_t fastBytes = block->recordBytes;
  block.setRecord(std::string(size, '#'));
  block->nextPosition = start + 1;
  const int32_t next = engine::next(block.get());
  const std::string nextRecord = block.record();
  const bool nextAgrees =
      next == fast && nextRecord == fastRecord &&
      (next != 0 ? block->recordBytes == 0
                 : block->recordBytes == fastBytes && block->nextPosition == start + fastBytes + 1);
  block.setRecord(std::string(size, '#'));
  block->recordBytes = 7;
  host::resetOsCallCounts();
  const int32_t slow = engine::forwardScanSlow(block.get(), start);
  if (slow != fast || block.record() != fastRecord || block->recordBytes != fastBytes ||
      !nextAgrees || (passThrough && host::osCallCounts().read != fastReads)) {
    return testing::AssertionFailure()
           << "fast " << fast << " [" << fastRecord << "] " << fastBytes << " bytes, " << fastReads
           << " reads; NEXT " << next << " [" << nextRecord << "]; slow " << slow << " ["
           << block.record() << "] " << block->recordBytes << " bytes, "
           << host::osCallCounts().read << " reads";
  }
  return testing::AssertionSuccess();
}

TEST_F(ScanTest, TheGlanceAgreesWithTheByteByBytePathOnEveryEdge) {
  // The usual line is read at a glance, 16 bytes a step, the record's bytes stored as the
  // search goes. Around the steps and the record's width: plain lines of every length, and
  // lines with a byte the glance must hand over (a tab, a Ctrl-Z, a lone marker byte, another
  // control byte) at every place, then an unended last line; read at each line's start into a
  // record full of other bytes, buffered (a default window, one that ends anywhere) and
  // pass-through, where the glance must not make the general store read again. The marker
  // CR LF, LF or the highest control byte.
  for (const std::string& marker : {std::string("\r\n"), std::string("\n"), std::string("\x1f")}) {
    for (const uint32_t recordSize : {15u, 16u, 17u, 31u, 32u, 33u, 80u}) {
      std::string bytes;
      std::vector<uint32_t> starts;
      auto line = [&](const std::string& text) {
        starts.push_back(static_cast<uint32_t>(bytes.size()));
        bytes += text + marker;
      };
      for (uint32_t length = 0; length <= 2 * recordSize + 3; ++length) line(plainText(length));
      for (const char special : {'\t', kCtrlZ, '\r', '\n', '\x01'}) {
        for (uint32_t at = 0; at < recordSize + 4; ++at) {
          std::string text = plainText(recordSize + 4);
          text[at] = special;
          line(text);
        }
      }
      starts.push_back(static_cast<uint32_t>(bytes.size()));
      bytes += plainText(recordSize + 1);  // no marker
      writeFile(path, bytes);
      for (const uint32_t buffer : {0u, recordSize + 3u, 1u}) {  // 0: default, 1: pass-through
        Block block(path, recordSize);
        openForGlance(block, buffer == 1, marker);
        if (buffer > 1) block.buffer()->attach(0, nullptr, buffer);
        for (const uint32_t start : starts) {
          SCOPED_TRACE(testing::Message() << "marker " << marker.size() << ", record " << recordSize
                                          << ", buffer " << buffer << ", offset " << start);
          ASSERT_TRUE(scansAgree(block, start, buffer == 1));
        }
      }
    }
  }
}

TEST_F(ScanTest, TabsExpandAtAGlanceAsTheByteByBytePathExpandsThem) {
  // Lines whose first control byte is a tab, read by the glance's expansion (tabs of 1 to 16
  // columns) or handed over (other settings), against the byte-by-byte path: two tabs at
  // many places and distances, runs of tabs, a tab before the marker, a Ctrl-Z, a lone
  // marker byte or another control byte, lines that the tabs push past the record's width
  // with tabs, markers and Ctrl-Z in their tail; into a record full of other bytes, buffered
  // and pass-through (where the general store must not read again).
  for (const std::string& marker : {std::string("\r\n"), std::string("\n")}) {
    for (const uint32_t recordSize : {16u, 17u, 33u, 80u}) {
      std::string bytes;
      std::vector<uint32_t> starts;
      auto line = [&](const std::string& text) {
        starts.push_back(static_cast<uint32_t>(bytes.size()));
        bytes += text + marker;
      };
      for (uint32_t at = 0; at < recordSize + 2; ++at) {
        for (const uint32_t apart : {1u, 2u, 7u, 9u, 17u}) {
          std::string text = plainText(at + apart + 5);
          text[at] = '\t';
          if (at + apart < text.size()) text[at + apart] = '\t';
          line(text);
        }
      }
      line(std::string(recordSize / 4, '\t') + "x");
      line("ab\t");
      for (const char after : {kCtrlZ, '\r', '\n', '\x01'}) {
        line("ab\t" + std::string(1, after) + "cd");
        line(plainText(recordSize - 3) + "\t\tx\t" + std::string(1, after) + "\tyz");
      }
      line(plainText(5) + "\t" + plainText(recordSize) + "\t" + marker + "z");
      writeFile(path, bytes);
      for (const int32_t tab : {8, 1, 4, 16, 3, -100}) {
        for (const uint32_t buffer : {0u, 1u}) {  // 0: the default, 1: pass-through
          Block block(path, recordSize);
          openForGlance(block, buffer == 1, marker);
          block->tabSize = tab;
          for (const uint32_t start : starts) {
            SCOPED_TRACE(testing::Message()
                         << "marker " << marker.size() << ", record " << recordSize << ", tab "
                         << tab << ", buffer " << buffer << ", offset " << start);
            ASSERT_TRUE(scansAgree(block, start, buffer == 1));
          }
        }
      }
    }
  }
}

TEST_F(ScanTest, SkippingALongLineCrossesWindowBoundaries) {
  // A 13-byte window (L + M + 1) makes the skipped tail span several refills, with the marker
  // landing at every place relative to a window's end.
  for (const std::string& marker : {std::string("\r\n"), std::string("\x01\x02\x03")}) {
    for (size_t length = 11; length <= 45; ++length) {
      for (const bool bufferedMode : {true, false}) {
        SCOPED_TRACE(testing::Message() << "marker " << marker.size() << ", line " << length
                                        << (bufferedMode ? ", buffered" : ", pass-through"));
        std::string line;
        for (size_t i = 0; i < length; ++i) line += static_cast<char>('a' + i % 26);
        auto block = openOn(line + marker + "NEXT" + marker, bufferedMode, 8, true, marker);
        block->buffer()->attach(bufferedMode ? 0 : 1, nullptr,
                                static_cast<uint32_t>(10 + marker.size() + 1));
        block->setRecord("");
        (*block)->recordStart = 0;
        ASSERT_EQ(engine::forwardScan(block->get(), 0), 0);
        EXPECT_EQ(+(*block)->recordBytes, length + marker.size());
        EXPECT_EQ(block->record(), line.substr(0, 10));
      }
    }
  }
}

TEST_F(ScanTest, ABufferTooSmallForTheWindowFailsTheReadWith5) {
  // FILEBUFFERS=0 allows exactly L bytes, less than a record and its marker.
  writeFile(path, "ABC\r\n");
  Block block(path, 10, "/FILEBUFFERS=0");
  ASSERT_EQ(engine::openFile(block.get(), kReadWriteDenyWrite), 0);
  ASSERT_EQ(+block->bufferSize, 10u);
  block.setRecord("");
  EXPECT_EQ(engine::forwardScan(block.get(), 0), 5);
  block->nextPosition = 1;
  EXPECT_EQ(engine::next(block.get()), 5);
  EXPECT_FALSE(block->engineFlags & engine_flag::hasRecord);
}

TEST_F(ScanTest, AWindowInTheBufferCostsNoHostCallAndNoAllocation) {
  std::string bytes;
  for (int i = 0; i < 50; ++i) bytes += "LINE" + std::to_string(i) + "\r\n";
  auto block = openOn(bytes, true);
  ASSERT_EQ(engine::forwardScan(block->get(), 0), 0);  // fills the window
  host::resetOsCallCounts();
  AllocationWatch watch;
  // The last lines are left out: a window that runs past the valid bytes is refilled.
  uint32_t offset = (*block)->recordBytes;
  for (int i = 1; i < 45; ++i) {
    block->setRecord("");
    ASSERT_EQ(engine::forwardScan(block->get(), offset), 0);
    EXPECT_EQ(block->record(), padded("LINE" + std::to_string(i), 10));
    offset += (*block)->recordBytes;
  }
  const host::OsCallCounts counts = host::osCallCounts();
  EXPECT_EQ(counts.read + counts.seek + counts.write + counts.getLen, 0u);
  EXPECT_EQ(AllocationWatch::count(), 0u);
}

// The glance reads in the window only where a fetch would be served from it: a window that
// starts a byte after the read, ends a byte short of its width and marker, or is stale is
// fetched anew (one host read); one that starts at the read or ends just after its marker is
// used as it is. The scan and NEXT (the usual read's own test of the window) alike, each
// agreeing with the byte-by-byte path.
TEST_F(ScanTest, TheGlanceTrustsTheWindowOnlyWhereAFetchWould) {
  constexpr uint32_t kSize = 24;
  constexpr uint32_t kWindow = kSize + 2;
  constexpr uint32_t kCapacity = 100;
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += plainText(20 + i % 9) + "\r\n";
  writeFile(path, bytes);
  Block block(path, kSize);
  openForGlance(block, false, "\r\n");
  block.buffer()->attach(0, nullptr, kCapacity);
  ASSERT_TRUE(block->engineFlags & engine_flag::plainReads);
  constexpr uint32_t kPlace = 300;
  struct Case {
    const char* what;
    uint32_t start;
    bool stale;
    uint64_t reads;
  };
  const Case cases[] = {
      {"a byte before the window", kPlace - 1, false, 1},
      {"at the window's start", kPlace, false, 0},
      {"ending with the window", kPlace + kCapacity - kWindow, false, 0},
      {"a byte past the window", kPlace + kCapacity - kWindow + 1, false, 1},
      {"a stale window", kPlace, true, 1},
  };
  for (const Case& c : cases) {
    for (const bool next : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (next ? ", NEXT" : ", scan"));
      FileBuffer* buffer = block.buffer();
      buffer->flags |= FileBuffer::stale;
      ASSERT_NE(buffer->fetch(kPlace, 1), nullptr);  // the window placed at kPlace
      ASSERT_EQ(+buffer->windowStart, kPlace);
      ASSERT_EQ(+buffer->validBytes, kCapacity);
      if (c.stale) buffer->flags |= FileBuffer::stale;
      block.setRecord(std::string(kSize, '#'));
      host::resetOsCallCounts();
      int32_t answer = 0;
      if (next) {
        block->nextPosition = c.start + 1;
        answer = engine::next(block.get());
      } else {
        answer = engine::forwardScan(block.get(), c.start);
      }
      EXPECT_EQ(host::osCallCounts().read, c.reads);
      const std::string record = block.record();
      const uint32_t count = block->recordBytes;
      block.setRecord(std::string(kSize, '#'));
      ASSERT_EQ(engine::forwardScanSlow(block.get(), c.start), answer);
      EXPECT_EQ(block.record(), record);
      EXPECT_EQ(+block->recordBytes, count);
    }
  }
}

TEST_F(ScanTest, LinesWiderThanTheRecordAcrossWindowEndsReadAsTheByteByBytePathReadsThem) {
  // Lines up to three record widths, so that many reach past the window's end from every
  // place in it: a NEXT through the whole file and the byte-by-byte scan line after line
  // store the same records and counts and read the file as many times (the glance hands the
  // rest of such a line to the same skip).
  constexpr uint32_t kSize = 20;
  std::string bytes;
  for (uint32_t i = 0; i < 400; ++i) bytes += plainText((i * 7) % (3 * kSize + 5)) + "\r\n";
  writeFile(path, bytes);
  for (const uint32_t capacity : {kSize + 2, kSize + 3, 33u, 64u, 100u, 0u}) {  // 0: default
    SCOPED_TRACE(testing::Message() << "window " << capacity);
    struct Read {
      std::string record;
      uint32_t count;
    };
    auto readAll = [&](bool usual, uint64_t* reads) {
      Block block(path, kSize);
      openForGlance(block, false, "\r\n");
      if (capacity) block.buffer()->attach(0, nullptr, capacity);
      EXPECT_TRUE(block->engineFlags & engine_flag::plainReads);  // NEXT reads at a glance
      std::vector<Read> lines;
      host::resetOsCallCounts();
      uint32_t start = 0;
      block->nextPosition = 1;
      while (start < bytes.size()) {
        block.setRecord(std::string(kSize, '#'));
        const int32_t answer =
            usual ? engine::next(block.get()) : engine::forwardScanSlow(block.get(), start);
        EXPECT_EQ(answer, 0) << "at " << start;
        if (answer != 0) break;
        lines.push_back({block.record(), block->recordBytes});
        start += block->recordBytes;
        if (usual) {
          EXPECT_EQ(+block->nextPosition, start + 1);
        }
      }
      *reads = host::osCallCounts().read;
      return lines;
    };
    uint64_t usualReads = 0;
    uint64_t slowReads = 0;
    const std::vector<Read> usual = readAll(true, &usualReads);
    const std::vector<Read> slow = readAll(false, &slowReads);
    ASSERT_EQ(usual.size(), 400u);
    ASSERT_EQ(slow.size(), usual.size());
    for (size_t i = 0; i < usual.size(); ++i) {
      ASSERT_EQ(usual[i].record, slow[i].record) << "line " << i;
      ASSERT_EQ(usual[i].count, slow[i].count) << "line " << i;
    }
    EXPECT_EQ(usualReads, slowReads);
  }
}

// The backward search on a file, from `end`.
std::optional<uint32_t> searchBack(Block& block, uint32_t end) {
  std::vector<char> scratch(engine::backwardScratchSize(block.get()));
  int32_t error = -1;
  const std::optional<uint32_t> start =
      engine::backwardSearch(block.get(), end, scratch.data(), &error);
  EXPECT_EQ(error, 0);
  return start;
}

TEST_F(ScanTest, BackwardSearchFindsTheRecordBefore) {
  auto block = openOn("A\r\n\r\nB\r\n", true);
  EXPECT_EQ(searchBack(*block, 5), 3u);  // the empty line before B
  EXPECT_EQ(searchBack(*block, 3), 0u);
  EXPECT_EQ(searchBack(*block, 2), 0u);  // not above the marker's length
  EXPECT_EQ(searchBack(*block, 0), std::nullopt);
  EXPECT_EQ(searchBack(*block, 8), 5u);  // from the file's end: B
}

TEST_F(ScanTest, BackwardSearchCrossesLinesOfAnyLength) {
  // Lines of every length up to several windows (L + M = 12 for CR LF), so that the marker
  // before them sits at every place relative to the windows' edges and their overlap; in
  // buffered mode also with buffers smaller than the lines, where the search of the buffered
  // bytes finds no marker and the windows go on before the buffer.
  for (const std::string& marker : {std::string("\r\n"), std::string("\x01\x02\x03")}) {
    for (size_t length = 0; length <= 60; ++length) {
      for (const uint32_t bufferSize : {0u, 13u, 20u, 1024u}) {  // 0: pass-through
        const bool bufferedMode = bufferSize != 0;
        SCOPED_TRACE(testing::Message() << "marker " << marker.size() << ", line " << length
                                        << ", buffer " << bufferSize);
        const std::string first = "X" + marker;
        const std::string line(length, 'a');
        auto block = openOn(first + line + marker + "B" + marker, bufferedMode, 8, true, marker);
        if (bufferedMode) block->buffer()->attach(0, nullptr, bufferSize);
        const uint32_t lineStart = static_cast<uint32_t>(first.size());
        const uint32_t afterLine = static_cast<uint32_t>(lineStart + length + marker.size());
        EXPECT_EQ(searchBack(*block, afterLine), lineStart);
        EXPECT_EQ(searchBack(*block, lineStart), 0u);
        // One byte into B: the marker right before it ends the record before.
        EXPECT_EQ(searchBack(*block, afterLine + 1), afterLine);
      }
    }
  }
}

TEST_F(ScanTest, TheBackwardGlanceAgreesWithTheGeneralSearchAtEveryEnd) {
  // The buffered search's inline glance (32 bytes a step) against the general search, from
  // every end in a file dense in marker bytes, for markers of one and two bytes (one of two
  // equal bytes), windows that hold the whole file or a few lines, and records narrower and
  // wider than the glance's steps: the same answer and the window left the same way.
  std::string bytes;
  uint32_t seed = 777;
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t pick = (seed >> 16) % 24;
    bytes += pick < 3 ? '\r' : pick < 6 ? '\n' : static_cast<char>('a' + pick);
  }
  const std::string copy = dir.file("copy.txt");  // one open each: the opens deny writing
  writeFile(path, bytes);
  writeFile(copy, bytes);
  for (const char* marker : {"ENDOFRECORD=2,13,10", "ENDOFRECORD=1,10", "ENDOFRECORD=2,10,10"}) {
    for (const uint32_t recordSize : {5u, 40u}) {
      for (const uint32_t buffer : {0u, 3 * recordSize}) {  // 0: the default, whole file
        auto open = [&](Block& block) {
          ASSERT_EQ(engine::openFile(block.get(), kReadWriteDenyWrite), 0);
          const char* reply = nullptr;
          uint32_t replyLength = 0;
          engine::applySwitch(block.get(), marker, &reply, &replyLength);
          if (buffer) block.buffer()->attach(0, nullptr, buffer);
        };
        Block glance(path, recordSize);
        Block general(copy, recordSize);
        open(glance);
        open(general);
        for (uint32_t end = static_cast<uint32_t>(bytes.size()); end > 0; --end) {
          SCOPED_TRACE(testing::Message() << marker << ", record " << recordSize << ", buffer "
                                          << buffer << ", end " << end);
          int32_t error = -1;
          const std::optional<uint32_t> found =
              engine::backwardSearch(glance.get(), end, nullptr, &error);
          ASSERT_EQ(error, 0);
          const int64_t expected = engine::backwardStart(general.get(), end, nullptr, &error);
          ASSERT_EQ(error, 0);
          ASSERT_EQ(found ? int64_t{*found} : -1, expected);
          ASSERT_EQ(glance.buffer()->windowStart, general.buffer()->windowStart);
          ASSERT_EQ(glance.buffer()->validBytes, general.buffer()->validBytes);
          ASSERT_EQ(glance.buffer()->cursor, general.buffer()->cursor);
        }
      }
    }
  }
}

TEST_F(ScanTest, BackwardSearchUsesOnlyBytesTheReadDelivered) {
  // The scratch block starts full of markers: none of them may be taken for file bytes when
  // the end lies past what the file holds (a cached length another program has cut).
  auto block = openOn("ABCDEF", false);
  const uint32_t size = engine::backwardScratchSize(block->get());
  std::string scratch;
  for (uint32_t i = 0; i < size; i += 2) scratch += "\r\n";
  scratch.resize(size);
  int32_t error = -1;
  EXPECT_EQ(engine::backwardSearch(block->get(), 10, scratch.data(), &error), 0u);
  EXPECT_EQ(error, 0);
}

TEST_F(ScanTest, BackwardSearchReportsAFailedRead) {
  auto block = openOn("AB\r\nCD\r\n", true);
  block->buffer()->attach(0, nullptr, 4);  // too small for a window of L + M bytes
  std::vector<char> scratch(engine::backwardScratchSize(block->get()));
  int32_t error = 0;
  engine::backwardSearch(block->get(), 8, scratch.data(), &error);
  EXPECT_EQ(error, 5);
}

}  // namespace
}  // namespace engine_test
