// Reading records: GET, REGET, NEXT and PREVIOUS with POINTER, POSITION, RESET, EOF and BYTES
// around them, the OEM conversion, a shared file that grows, and the cost of a read.
#include "engine/records_io.h"

#include <memory>

#include "engine/position.h"
#include "engine/scan.h"
#include "engine/switches.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

constexpr int32_t kNext = 24;
constexpr int32_t kPrevious = 31;
constexpr int32_t kSet = 41;
constexpr int32_t kSetWithPointer = 43;
constexpr int32_t kGet = 16;

// A file opened with L = 10; the operations record lastOperation as the dispatcher does.
class ReadTest : public EngineTest {
 protected:
  Block& openOn(const std::string& bytes, int32_t mode = kReadWriteDenyWrite,
                uint8_t attributes = 0, uint32_t recordSize = 10) {
    block.reset();  // the earlier open's sharing would refuse the new one
    writeFile(path, bytes);
    block = std::make_unique<Block>(path, recordSize, "", attributes);
    EXPECT_EQ(engine::openFile(block->get(), mode), 0);
    return *block;
  }
  int32_t run(int32_t code, int32_t result) {
    (*block)->lastOperation = code;
    return result;
  }
  int32_t set() { return run(kSet, engine::set(block->get())); }
  int32_t setPointer(uint32_t p) {
    return run(kSetWithPointer, engine::setPointer(block->get(), p));
  }
  int32_t next() { return run(kNext, engine::next(block->get())); }
  int32_t previous() { return run(kPrevious, engine::previous(block->get())); }
  int32_t get(uint32_t p) { return run(kGet, engine::readAt(block->get(), p)); }
  std::string text() const { return block->record(); }
  uint32_t pointer() const { return engine::pointer(block->get()); }
  uint32_t atEnd() {
    uint32_t value = 99;
    EXPECT_EQ(engine::eof(block->get(), &value), 0);
    return value;
  }

  std::string path = dir.file("read.txt");
  std::unique_ptr<Block> block;
};

const char kThree[] = "ONE\r\nTWO\r\nTHREE\r\n";

TEST_F(ReadTest, AnEmptyFileHasNoRecordEitherWay) {
  openOn("");
  set();
  EXPECT_EQ(atEnd(), 1u);
  EXPECT_EQ(next(), 33);
  set();
  EXPECT_EQ(previous(), 33);
  EXPECT_EQ(pointer(), 0u);
}

TEST_F(ReadTest, NextReadsEachRecordThenReportsTheEndTwice) {
  openOn(kThree);
  set();
  EXPECT_EQ(atEnd(), 0u);
  for (const char* expected : {"ONE", "TWO", "THREE"}) {
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(), padded(expected, 10));
  }
  EXPECT_EQ(pointer(), 11u);
  EXPECT_EQ(atEnd(), 1u);
  EXPECT_EQ(next(), 33);
  EXPECT_EQ(next(), 33);
  EXPECT_EQ(pointer(), 0u);  // a failed read leaves no current record
}

// nextPosition starts at 0 (an open leaves it): the first NEXT reads nothing and answers 0,
// the next one the first line; the usual read's width and the general one's alike.
TEST_F(ReadTest, ANextBeforeAnySetReadsNothingThenTheFirstLine) {
  for (const uint32_t width : {10u, 20u}) {
    SCOPED_TRACE(width);
    openOn(kThree, kReadWriteDenyWrite, 0, width);
    block->setRecord("KEPT");
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(pointer(), 0u);
    EXPECT_EQ(text(), padded("KEPT", width));
    EXPECT_EQ(+(*block)->nextPosition, 1u);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(), padded("ONE", width));
  }
}

TEST_F(ReadTest, PreviousAfterSetWalksBackFromTheLastRecord) {
  openOn(kThree);
  set();
  for (const char* expected : {"THREE", "TWO", "ONE"}) {
    ASSERT_EQ(previous(), 0);
    EXPECT_EQ(text(), padded(expected, 10));
  }
  EXPECT_EQ(pointer(), 1u);
  EXPECT_EQ(previous(), 33);
  ASSERT_EQ(next(), 0);  // after PREVIOUS, NEXT reads the record after the current one
  EXPECT_EQ(text(), padded("TWO", 10));
}

TEST_F(ReadTest, NextThenPreviousReadsTheRecordBefore) {
  openOn(kThree);
  set();
  next();
  next();
  ASSERT_EQ(previous(), 0);
  EXPECT_EQ(text(), padded("ONE", 10));
}

TEST_F(ReadTest, PreviousReachesAnEmptyFirstRecord) {
  openOn("\r\nSECOND\r\n");
  set();
  next();
  next();
  EXPECT_EQ(text(), padded("SECOND", 10));
  block->setRecord("XXXXXXXXXX");
  ASSERT_EQ(previous(), 0);
  EXPECT_EQ(text(), padded("", 10));
  EXPECT_EQ(pointer(), 1u);
}

TEST_F(ReadTest, PreviousReadsEveryLineAsTheSearchAndTheScanDo) {
  // PREVIOUS reads the usual line in the window the search fetched; here every PREVIOUS from
  // the file's end to its start is checked against the general search followed by the scan,
  // each on a copy of the file: the same records, places and counts as the search and the
  // byte-by-byte scan, and the window left as the search and the usual scan leave it. Plain
  // lines of every length around the record's width, lines with a tab, a Ctrl-Z, a lone
  // marker byte or another control byte at many places, a first line at the file's start, an
  // unended last line; windows that hold the file or a few lines.
  for (const std::string marker : {"\r\n", "\n"}) {
    for (const uint32_t recordSize : {16u, 17u, 33u, 80u}) {
      std::string bytes;
      auto plain = [](uint32_t length) {
        std::string text;
        for (uint32_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        return text;
      };
      for (uint32_t length = 0; length <= 2 * recordSize + 3; ++length) {
        bytes += plain(length) + marker;
      }
      for (const char special : {'\t', '\x1a', '\r', '\n', '\x01'}) {
        for (uint32_t at = 0; at < recordSize + 4; at += 3) {
          std::string text = plain(recordSize + 4);
          text[at] = special;
          bytes += text + marker;
        }
      }
      bytes += plain(recordSize / 2);                       // no marker
      for (const uint32_t buffer : {0u, 3 * recordSize}) {  // 0: the default
        block.reset();
        writeFile(path, bytes);
        writeFile(dir.file("usual.txt"), bytes);
        writeFile(dir.file("slow.txt"), bytes);
        block = std::make_unique<Block>(path, recordSize);
        Block usual(dir.file("usual.txt"), recordSize);
        Block slow(dir.file("slow.txt"), recordSize);
        for (Block* each : {block.get(), &usual, &slow}) {
          ASSERT_EQ(engine::openFile(each->get(), kReadWriteDenyWrite), 0);
          const char* reply = nullptr;
          uint32_t replyLength = 0;
          engine::applySwitch(each->get(),
                              marker == "\n" ? "ENDOFRECORD=1,10" : "ENDOFRECORD=2,13,10", &reply,
                              &replyLength);
          if (buffer) each->buffer()->attach(0, nullptr, buffer);
        }
        set();
        uint32_t end = static_cast<uint32_t>(bytes.size());
        while (end > 0) {
          SCOPED_TRACE(testing::Message() << "marker " << marker.size() << ", record " << recordSize
                                          << ", buffer " << buffer << ", end " << end);
          block->setRecord(std::string(recordSize, '#'));
          const int32_t result = previous();
          int32_t error = -1;
          const int64_t start = engine::backwardStart(usual.get(), end, nullptr, &error);
          ASSERT_EQ(error, 0);
          // A line that starts with a Ctrl-Z ends the file here (33); the walk goes on before it.
          ASSERT_EQ(result, engine::forwardScan(usual.get(), static_cast<uint32_t>(start)));
          ASSERT_EQ(engine::backwardStart(slow.get(), end, nullptr, &error), start);
          slow.setRecord(std::string(recordSize, '#'));
          ASSERT_EQ(engine::forwardScanSlow(slow.get(), static_cast<uint32_t>(start)), result);
          ASSERT_EQ(block->record(), slow.record());
          ASSERT_EQ(+(*block)->recordStart, start);
          if (result == 0) {
            ASSERT_EQ(+(*block)->recordBytes, +slow->recordBytes);
            ASSERT_EQ(+(*block)->nextPosition, start + slow->recordBytes + 1);
            ASSERT_TRUE((*block)->engineFlags & engine_flag::hasRecord);
          } else {
            ASSERT_EQ(result, 33);
            ASSERT_FALSE((*block)->engineFlags & engine_flag::hasRecord);
          }
          ASSERT_EQ(block->buffer()->windowStart, usual.buffer()->windowStart);
          ASSERT_EQ(block->buffer()->validBytes, usual.buffer()->validBytes);
          ASSERT_EQ(block->buffer()->cursor, usual.buffer()->cursor);
          end = static_cast<uint32_t>(start);
        }
        EXPECT_EQ(previous(), 33);
      }
    }
  }
}

// The usual PREVIOUS takes the window's bytes only where the search's fetch would: a window
// that ends a byte short of the line's end, starts a byte after the bytes the search looks
// at, or is stale is fetched anew, and both leave the same record and the same window.
TEST_F(ReadTest, PreviousTrustsTheWindowOnlyWhereTheSearchWould) {
  std::string bytes;
  for (int line = 0; line < 40; ++line) bytes += "abcdefghijklmnopqrstuvwxyz0123\r\n";
  constexpr uint32_t kSize = 16;
  constexpr uint32_t kEnd = 32 * 20;              // the start of line 20
  constexpr uint32_t kLowest = kEnd - kSize - 2;  // the search's first byte
  constexpr uint32_t kEarly = kLowest - 20;       // before the line's start
  struct Case {
    uint32_t windowAt;
    uint32_t validBytes;
    bool stale;
  };
  for (const Case row : {Case{kEarly, kEnd - kEarly, false}, Case{kEarly, kEnd - kEarly - 1, false},
                         Case{kLowest, kEnd - kLowest, false}, Case{kLowest + 1, 64, false},
                         Case{kEarly, 64, true}}) {
    SCOPED_TRACE(testing::Message() << "window at " << row.windowAt << ", " << row.validBytes
                                    << " bytes, stale " << row.stale);
    block.reset();
    writeFile(path, bytes);
    writeFile(dir.file("usual.txt"), bytes);
    block = std::make_unique<Block>(path, kSize);
    Block usual(dir.file("usual.txt"), kSize);
    for (Block* each : {block.get(), &usual}) {
      ASSERT_EQ(engine::openFile(each->get(), kReadWriteDenyWrite), 0);
      each->buffer()->attach(0, nullptr, 64);
      ASSERT_NE(each->buffer()->fetch(row.windowAt, 1), nullptr);
      each->buffer()->validBytes = row.validBytes;
      if (row.stale) each->buffer()->flags |= FileBuffer::stale;
    }
    (*block)->lastOperation = kPrevious;
    (*block)->recordStart = kEnd;
    ASSERT_EQ(previous(), 0);
    int32_t error = -1;
    const int64_t start = engine::backwardStart(usual.get(), kEnd, nullptr, &error);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(engine::forwardScan(usual.get(), static_cast<uint32_t>(start)), 0);
    EXPECT_EQ(+(*block)->recordStart, start);
    EXPECT_EQ(block->record(), "abcdefghijklmnop");
    EXPECT_EQ(block->buffer()->windowStart, usual.buffer()->windowStart);
    EXPECT_EQ(block->buffer()->validBytes, usual.buffer()->validBytes);
    EXPECT_EQ(block->buffer()->cursor, usual.buffer()->cursor);
  }
}

TEST_F(ReadTest, PreviousAfterAnyOtherOperationActsAsNext) {
  openOn(kThree);
  setPointer(6);
  ASSERT_EQ(previous(), 0);
  EXPECT_EQ(text(), padded("TWO", 10));
  ASSERT_EQ(get(1), 0);
  ASSERT_EQ(previous(), 0);  // after GET: the sequence goes on where it was
  EXPECT_EQ(text(), padded("THREE", 10));
}

TEST_F(ReadTest, PreviousAcrossALongLine) {
  const std::string longLine(40, 'x');
  openOn("A\r\n" + longLine + "\r\nB\r\n");
  set();
  ASSERT_EQ(previous(), 0);
  EXPECT_EQ(text(), padded("B", 10));
  ASSERT_EQ(previous(), 0);
  EXPECT_EQ(text(), longLine.substr(0, 10));
  EXPECT_EQ(+block->get()->recordBytes, 42u);
  ASSERT_EQ(previous(), 0);
  EXPECT_EQ(text(), padded("A", 10));
}

TEST_F(ReadTest, AFileEndingInCtrlZHasNoLastRecord) {
  openOn(std::string("AB\r\n") + char{26});
  set();
  EXPECT_EQ(previous(), 33);
  set();
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(atEnd(), 1u);  // the next byte is Ctrl-Z
  (*block)->engineFlags |= engine_flag::ctrlZIgnored;
  EXPECT_EQ(atEnd(), 0u);

  // What lies behind it is never read: NEXT stays on the Ctrl-Z.
  openOn(std::string("AB\r\n") + char{26} + "CD\r\n");
  set();
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(next(), 33);
  EXPECT_EQ(next(), 33);
}

TEST_F(ReadTest, GetReadsFromAnyByteToTheLineEnd) {
  openOn("HELLO\r\nWORLD\r\n");
  block->setRecord("UNTOUCHED");
  EXPECT_EQ(get(0), 0);  // no pointer: nothing read, no record
  EXPECT_EQ(text(), padded("UNTOUCHED", 10));
  EXPECT_EQ(pointer(), 0u);
  ASSERT_EQ(get(3), 0);
  EXPECT_EQ(text(), padded("LLO", 10));
  EXPECT_EQ(pointer(), 3u);
  EXPECT_EQ(get(15), 33);  // one past the last byte
  EXPECT_EQ(get(0xFFFFFFFF), 33);
}

TEST_F(ReadTest, PositionResetAndRegetReturnToTheRecord) {
  openOn(kThree);
  const char* text = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(get(1), 0);
  ASSERT_EQ(engine::position(block->get(), &text, &length), 0);
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(std::string(text, 4), std::string("\x01\x00\x00\x00", 4));

  ASSERT_EQ(get(11), 0);
  ASSERT_EQ(engine::position(block->get(), &text, &length), 0);
  const std::string third(text, 4);
  ASSERT_EQ(engine::reset(block->get(), "\x01\x00\x00\x00", 4), 0);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(this->text(), padded("ONE", 10));
  ASSERT_EQ(engine::reget(block->get(), third.data(), 4), 0);
  EXPECT_EQ(this->text(), padded("THREE", 10));
}

TEST_F(ReadTest, APositionTextShorterThanFourBytesNamesNoRecord) {
  openOn(kThree);
  ASSERT_EQ(get(6), 0);
  (*block)->nextPosition = 11;
  // Exactly three bytes of memory: reading a fourth would be caught by the sanitizer.
  std::unique_ptr<char[]> shortText(new char[3]{1, 0, 0});
  EXPECT_EQ(engine::reget(block->get(), shortText.get(), 3), 33);
  EXPECT_EQ(engine::reget(block->get(), nullptr, 0), 33);
  EXPECT_EQ(pointer(), 6u);
  EXPECT_EQ(text(), padded("TWO", 10));
  EXPECT_EQ(engine::reset(block->get(), shortText.get(), 3), 33);
  EXPECT_EQ(engine::reset(block->get(), shortText.get(), -1), 33);
  EXPECT_EQ(+(*block)->nextPosition, 11u);
}

TEST_F(ReadTest, BytesAnswersTheRecordOrTheFile) {
  openOn("ABCD\r\nEF\r\n");
  set();
  ASSERT_EQ(next(), 0);
  uint32_t count = 0;
  (*block)->stateFlags |= state::bytesOfRecord;
  ASSERT_EQ(engine::bytes(block->get(), &count), 0);
  EXPECT_EQ(count, 6u);
  (*block)->stateFlags &= ~state::bytesOfRecord;
  ASSERT_EQ(engine::bytes(block->get(), &count), 0);
  EXPECT_EQ(count, 10u);
}

TEST_F(ReadTest, OemTextArrivesInTheAnsiCharacterSet) {
  const std::string line = "\x81\x84X\r\n";  // u and a with diaeresis in code page 437
  openOn(line, kReadWriteDenyWrite, attribute::oemText);
  ASSERT_EQ(get(1), 0);
  EXPECT_EQ(text(), padded("\xFC\xE4X", 10));
  set();
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(text(), padded("\xFC\xE4X", 10));

  openOn(line);
  ASSERT_EQ(get(1), 0);
  EXPECT_EQ(text(), padded("\x81\x84X", 10));
}

TEST_F(ReadTest, ASharedFileShowsWhatAnotherHandleAdded) {
  openOn("ONE\r\n", kReadWriteDenyNone);
  set();
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(next(), 33);

  Block writer(path, 10);
  ASSERT_EQ(engine::openFile(writer.get(), kReadWriteDenyNone), 0);
  writer.setRecord("TWO");
  ASSERT_EQ(engine::write(writer.get(), 0, 10), 0);

  (*block)->nextPosition = 6;
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(text(), padded("TWO", 10));
}

// The usual read trusts a flag that the sharing, QUICKSCAN, the marker and the window decide:
// each change of them must reach the next read (an open that shares the file is the test
// above; a re-binding's record and OEM attribute, OemTextRebinding).
TEST_F(ReadTest, TheReadFollowsEachChangeOfQuickScanAndTheMarker) {
  const char* reply = nullptr;
  uint32_t length = 0;
  constexpr uint32_t kWidth = 20;  // one the usual read's glance takes
  block.reset();
  writeFile(path, "ONE\r\n");
  block = std::make_unique<Block>(path, kWidth, "/QUICKSCAN=ON");
  ASSERT_EQ(engine::openFile(block->get(), kReadWriteDenyNone), 0);
  set();
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(next(), 33);  // the window is trusted
  {
    Block writer(path, kWidth);
    ASSERT_EQ(engine::openFile(writer.get(), kReadWriteDenyNone), 0);
    writer.setRecord("TWO");
    ASSERT_EQ(engine::write(writer.get(), 0, kWidth), 0);
  }
  ASSERT_EQ(engine::applySwitch(block->get(), "QUICKSCAN=OFF", &reply, &length), 0);
  ASSERT_EQ(next(), 0);  // the file is asked again
  EXPECT_EQ(text(), padded("TWO", kWidth));

  // A marker of three bytes: a CR LF alone is a line's bytes, forwards and backwards. A long
  // line after them, so that the window holds each read's width and marker.
  openOn("A\r\nB\r\nZ\r\n\rC\r\n\r" + std::string(2 * kWidth, 'x') + "\r\n\r", kReadWriteDenyWrite,
         0, kWidth);
  set();
  ASSERT_EQ(next(), 0);
  ASSERT_EQ(engine::applySwitch(block->get(), "ENDOFRECORD=3,13,10,13", &reply, &length), 0);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(text(), padded("B\r\nZ", kWidth));
  EXPECT_EQ(+(*block)->recordBytes, 7u);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(text(), padded("C", kWidth));
  ASSERT_EQ(previous(), 0);  // no such marker before it: the line starts the file
  EXPECT_EQ(text(), padded("A\r\nB\r\nZ", kWidth));
  EXPECT_EQ(pointer(), 1u);
  ASSERT_EQ(engine::applySwitch(block->get(), "ENDOFRECORD=2,13,10", &reply, &length), 0);
  set();
  ASSERT_EQ(next(), 0);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(text(), padded("B", kWidth));
  ASSERT_EQ(previous(), 0);
  EXPECT_EQ(text(), padded("A", kWidth));

  // The window freed: a read answers an error instead of looking for it.
  engine::closeFile(block->get());
  set();
  EXPECT_NE(next(), 0);
  EXPECT_EQ(pointer(), 0u);
}

// A shared file's last line without its marker may be a line another program is writing; it
// is read under the write hold. While another program holds LOCK the record is there but
// locked (32, never 33, the end of the file): no current record, and the same NEXT or
// PREVIOUS finds it again once the lock is gone.
TEST_F(ReadTest, AnUnendedLastLineIsLockedWhileAnotherProgramHoldsTheLock) {
  openOn("ONE\r\nTWO", kReadOnlyDenyNone);
  Block other(path, 10);
  ASSERT_EQ(engine::openFile(other.get(), kReadWriteDenyNone), 0);
  ASSERT_EQ(engine::lockAttempt(other.get()), 0);
  set();
  ASSERT_EQ(next(), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(next(), 32);
    EXPECT_EQ(pointer(), 0u);
    EXPECT_EQ(+(*block)->nextPosition, 6u);
  }
  EXPECT_EQ(get(6), 32);
  EXPECT_EQ(pointer(), 0u);
  const char position[] = {6, 0, 0, 0};
  EXPECT_EQ(engine::reget(block->get(), position, 4), 32);
  set();
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(previous(), 32);  // the last line each time, not the one before it
    EXPECT_EQ(pointer(), 0u);
    EXPECT_EQ(+(*block)->nextPosition, 1u);
  }
  ASSERT_EQ(engine::unlock(other.get()), 0);
  ASSERT_EQ(previous(), 0);
  EXPECT_EQ(text(), padded("TWO", 10));
  EXPECT_EQ(pointer(), 6u);
}

TEST_F(ReadTest, SequentialReadsMakeNoAllocationOncePrepared) {
  std::string bytes;
  for (int i = 0; i < 60; ++i) bytes += "R" + std::to_string(i) + "\r\n";
  openOn(bytes);
  set();
  ASSERT_EQ(previous(), 0);  // the first PREVIOUS makes the thread's scratch block
  set();
  AllocationWatch watch;
  for (int i = 0; i < 40; ++i) ASSERT_EQ(next(), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(previous(), 0);
  EXPECT_EQ(text(), padded("R19", 10));
  EXPECT_EQ(AllocationWatch::count(), 0u);
}

// Pass-through reads go through the thread's scratch block; a buffered search reads in the
// window, and a record the window cannot hold fails as a read.
TEST_F(ReadTest, PreviousWithoutScratchMemoryOrWindowRoomFailsCleanly) {
  for (const auto& [mode, answer] : {std::pair{kReadWriteDenyNone, 8}, {kReadWriteDenyWrite, 5}}) {
    openOn(kThree, mode);
    ASSERT_EQ(next(), 0);
    set();
    // A record far larger than any scratch block made so far on this thread.
    (*block)->recordSize = 64 << 20;
    {
      AllocationWatch refuseLarge(1 << 20);
      EXPECT_EQ(previous(), answer) << mode;
    }
    (*block)->recordSize = 10;
    EXPECT_EQ(pointer(), 0u) << mode;
  }
}

}  // namespace
}  // namespace engine_test
