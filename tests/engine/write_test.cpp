// The write routine: appends and rewrites, clipping, lengths, cuts, the final Ctrl-Z, the OEM
// conversion, read-only files, the hold on shared files, failures, and the cost per record.
#include <functional>
#include <memory>
#include <sstream>
#include <tuple>
#include <vector>

#include "base/error_codes.h"
#include "engine/file_ops.h"
#include "engine/position.h"
#include "engine/records_io.h"
#include "engine/switches.h"
#include "engine_fixture.h"
#include "host/os/fault_injection.h"

namespace engine_test {
namespace {

using engine::write;

class WriteTest : public EngineTest {
 protected:
  Block& openOn(const std::string& bytes, int32_t mode = kReadWriteDenyWrite,
                uint8_t attributes = 0, const std::string& driverString = "",
                uint32_t recordSize = 10) {
    block.reset();
    writeFile(path, bytes);
    block = std::make_unique<Block>(path, recordSize, driverString, attributes);
    EXPECT_EQ(engine::openFile(block->get(), mode), 0);
    return *block;
  }
  // Appends a record of `text` (padded with spaces), n bytes of it.
  int32_t add(const std::string& text, uint32_t n = 10) {
    block->setRecord(text);
    return write(block->get(), 0, n);
  }
  std::string closeAndRead() {
    engine::closeFile(block->get());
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

// The clipped line ends at its last byte that is not a space, wherever that lies in records
// around the widths the clipping takes in steps of sixteen and of eight.
TEST_F(WriteTest, TheClippedLineEndsAtItsLastByteThatIsNotASpace) {
  for (const uint32_t width : {7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 80u, 128u, 129u}) {
    for (uint32_t last = 0; last <= width; ++last) {  // at the width: spaces only
      SCOPED_TRACE(testing::Message() << "width " << width << ", last " << last);
      openOn("", kReadWriteDenyWrite, 0, "", width);
      std::string text(width, ' ');
      if (last < width) {
        text[0] = 'a';
        text[last] = 'x';
      }
      block->setRecord(text);
      ASSERT_EQ(write(block->get(), 0, width), 0);
      EXPECT_EQ(closeAndRead(), text.substr(0, last < width ? last + 1 : 0) + "\r\n");
    }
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
  ASSERT_EQ(add("AB"), 0);  // the Ctrl-Z is data: it becomes a line of its own
  EXPECT_EQ(closeAndRead(), withCtrlZ + "\r\nAB\r\n");
}

// The Ctrl-Z test is made again after each open: a file that gained a final Ctrl-Z while it was
// closed would otherwise get the new line behind it, where no read reaches it.
TEST_F(WriteTest, TheCtrlZTestIsMadeAgainAfterEachOpen) {
  openOn("X\r\n");
  ASSERT_EQ(add("AB"), 0);  // tests the last byte: no Ctrl-Z
  engine::closeFile(block->get());
  writeFile(path, std::string("X\r\n") + char{26});
  ASSERT_EQ(engine::openFile(block->get(), kReadWriteDenyWrite), 0);
  ASSERT_EQ(add("CD"), 0);  // over the Ctrl-Z
  EXPECT_EQ(closeAndRead(), "X\r\nCD\r\n");
  ASSERT_EQ(engine::openFile(block->get(), kReadOnlyDenyNone), 0);
  ASSERT_EQ(engine::set(block->get()), 0);
  ASSERT_EQ(engine::next(block->get()), 0);
  ASSERT_EQ(engine::next(block->get()), 0);
  EXPECT_EQ(block->record(), padded("CD", 10));
  engine::closeFile(block->get());
}

// On a file others may write, a Ctrl-Z another program appends after this open's first append
// is looked at too: the next line goes over it, not behind it where no read reaches it.
TEST_F(WriteTest, ASharedAppendGoesOverACtrlZAnotherProgramAppended) {
  const std::string ctrlZ(1, char{26});
  const struct {
    std::string appended;
    const char* switches;
    std::string after;
  } rows[] = {
      {ctrlZ, "", "X\r\nAB\r\nCD\r\n"},
      {"Y" + ctrlZ, "", "X\r\nAB\r\nY\r\nCD\r\n"},
      // A marker that ends with a Ctrl-Z: the last byte is the end of the marker just written.
      {"", "/ENDOFRECORD=2,13,26", "X\r\n\r" + ctrlZ + "AB\r" + ctrlZ + "CD\r" + ctrlZ},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.after);
    openOn("X\r\n", kReadWriteDenyNone, 0, row.switches);
    ASSERT_EQ(add("AB"), 0);  // tests the last byte: no Ctrl-Z
    writeFile(path, readFile(path) + row.appended);
    ASSERT_EQ(add("CD"), 0);
    EXPECT_EQ(closeAndRead(), row.after);
  }
}

// Every open whose sharing code admits other writers (deny read, 0 and deny none, any
// QUICKSCAN) appends at the file's real end: another declaration's line, written while this
// one was open, is never written over, buffered or not.
TEST_F(WriteTest, AnAppendNeverWritesOverAnotherWritersLine) {
  struct Opener {
    int32_t mode;
    const char* switches;
  };
  const Opener firsts[] = {
      {0x32, ""}, {0x02, ""}, {0x42, "/QUICKSCAN=ON"}, {0x30 | 2, "/QUICKSCAN=OFF"}};
  const Opener seconds[] = {{0x41, ""}, {0x42, ""}, {0x02, ""}, {0x01, ""}};
  for (const Opener& f : firsts) {
    for (const Opener& g : seconds) {
      // Deny read admits writers that do not read.
      if ((f.mode & 0x70) == 0x30 && (g.mode & 3) != 1) continue;
      SCOPED_TRACE(testing::Message() << std::hex << f.mode << f.switches << " then " << g.mode);
      openOn("a\r\n", f.mode, 0, f.switches);
      ASSERT_EQ(engine::next(block->get()), 0);  // a window that holds the end, kept
      ASSERT_EQ(add("F1"), 0);
      Block other(path, 10, g.switches);
      ASSERT_EQ(engine::openFile(other.get(), g.mode), 0);
      other.setRecord("G1");
      ASSERT_EQ(write(other.get(), 0, 10), 0);
      ASSERT_EQ(engine::closeFile(other.get()), 0);
      ASSERT_EQ(add("F2"), 0);
      EXPECT_EQ(engine::pointer(block->get()), 12u);
      EXPECT_EQ(closeAndRead(), "a\r\nF1\r\nG1\r\nF2\r\n");
    }
  }
}

// A rewrite past the real end of a file others may write is refused, also when another
// program has cut the file since this open last looked: written there, it would fill the gap
// with zero bytes.
TEST_F(WriteTest, PutPastTheRealEndOfASharedFileIsRefused) {
  const struct {
    int32_t mode;
    const char* switches;
  } opens[] = {{0x42, ""}, {0x42, "/QUICKSCAN=ON"}, {0x32, ""}, {0x02, ""}};
  for (const auto& open : opens) {
    SCOPED_TRACE(testing::Message() << std::hex << open.mode << open.switches);
    openOn("A\r\nB\r\n", open.mode, 0, open.switches);
    ASSERT_EQ(engine::next(block->get()), 0);
    writeFile(path, "");  // another program cuts the file
    block->setRecord("X");
    EXPECT_EQ(write(block->get(), 4, 10), 5);
    EXPECT_EQ(write(block->get(), 4, 0), 5);
    EXPECT_EQ(closeAndRead(), "");
  }
}

// A rewrite through such an open that reaches past the end goes to the file at once too: kept
// in the window, it would be written back over a line another declaration appended meanwhile.
TEST_F(WriteTest, ARewritePastTheEndOfASharedFileIsNotKeptInTheWindow) {
  openOn("a\r\nbb\r\n", 0x42, 0, "/QUICKSCAN=ON");
  ASSERT_EQ(engine::next(block->get()), 0);
  block->setRecord("LONGER");
  ASSERT_EQ(write(block->get(), 4, 10), 0);  // over "bb" and past the end
  Block other(path, 10);
  ASSERT_EQ(engine::openFile(other.get(), 0x42), 0);
  other.setRecord("G");
  ASSERT_EQ(write(other.get(), 0, 10), 0);
  ASSERT_EQ(engine::closeFile(other.get()), 0);
  EXPECT_EQ(closeAndRead(), "a\r\nLONGER\r\nG\r\n");
}

// A marker that ends with a Ctrl-Z is not padding: two declarations appending in turn, and a
// cut at the end (an append of no bytes), leave every marker whole.
TEST_F(WriteTest, AMarkerEndingWithACtrlZIsNeverTakenForPadding) {
  const std::string ctrlZ(1, char{26});
  openOn("Y\r" + ctrlZ, kReadWriteDenyNone, 0, "/ENDOFRECORD=2,13,26");
  ASSERT_EQ(write(block->get(), 0, 0), 0);
  EXPECT_EQ(readFile(path), "Y\r" + ctrlZ);
  Block other(path, 10, "/ENDOFRECORD=2,13,26");
  ASSERT_EQ(engine::openFile(other.get(), kReadWriteDenyNone), 0);
  for (const char* text : {"A", "B", "C"}) {
    block->setRecord(text);
    ASSERT_EQ(write(block->get(), 0, 10), 0);
    other.setRecord(text);
    ASSERT_EQ(write(other.get(), 0, 10), 0);
  }
  ASSERT_EQ(engine::closeFile(other.get()), 0);
  const std::string m = "\r" + ctrlZ;
  EXPECT_EQ(closeAndRead(), "Y" + m + "A" + m + "A" + m + "B" + m + "B" + m + "C" + m + "C" + m);
}

// The ways a file can be opened for writing, as the write routine sees them.
struct WriteMode {
  const char* name;
  int32_t mode;
  const char* switches;
};
constexpr WriteMode kBuffered{"buffered", kReadWriteDenyWrite, ""};
constexpr WriteMode kPassThrough{"pass-through", kReadWriteDenyWrite, "/QUICKSCAN=OFF"};
constexpr WriteMode kShared{"shared", kReadWriteDenyNone, ""};

// A last line without its marker is ended before the new line, so that both read back as
// they were written; nothing is added where nothing precedes the append point.
TEST_F(WriteTest, AnAppendEndsALastLineThatHasNoMarker) {
  const std::string ctrlZ(1, char{26});
  struct Row {
    const char* name;
    std::string before;
    const char* switches;
    uint32_t pointer;  // of the first line added
    std::string after;
  } rows[] = {
      {"empty", "", "", 1, "AB\r\nCD\r\n"},
      {"ended", "X\r\n", "", 4, "X\r\nAB\r\nCD\r\n"},
      {"not ended", "X", "", 4, "X\r\nAB\r\nCD\r\n"},
      {"half a marker", "X\r", "", 5, "X\r\r\nAB\r\nCD\r\n"},
      {"only a Ctrl-Z", ctrlZ, "", 1, "AB\r\nCD\r\n"},
      {"Ctrl-Z after an ended line", "X\r\n" + ctrlZ, "", 4, "X\r\nAB\r\nCD\r\n"},
      {"Ctrl-Z after a line not ended", "X" + ctrlZ, "", 4, "X\r\nAB\r\nCD\r\n"},
      // With a marker that ends with a Ctrl-Z no padding is cut: the Ctrl-Z left before the
      // append point ends X, as a marker would, and no marker is put after it.
      {"two Ctrl-Z, a marker ending with a Ctrl-Z", "X" + ctrlZ + ctrlZ, "/ENDOFRECORD=2,13,26", 3,
       "X" + ctrlZ + "AB\r" + ctrlZ + "CD\r" + ctrlZ},
      {"Ctrl-Z as data", "X\r\n" + ctrlZ, "/CTRLZISEOF=OFF", 7,
       "X\r\n" + ctrlZ + "\r\nAB\r\nCD\r\n"},
      {"only a Ctrl-Z as data", ctrlZ, "/CTRLZISEOF=OFF", 4, ctrlZ + "\r\nAB\r\nCD\r\n"},
      {"one-byte marker", "X", "/ENDOFRECORD=1,124", 3, "X|AB|CD|"},
      // The second append finds the first one's marker last, not a Ctrl-Z to write over.
      {"marker ending with a Ctrl-Z", "", "/ENDOFRECORD=1,26", 1, "AB" + ctrlZ + "CD" + ctrlZ},
      // A file padded with Ctrl-Z: reads stop at the first, so the padding is cut off.
      {"Ctrl-Z padding after an ended line", "X\r\n" + ctrlZ + ctrlZ + ctrlZ, "", 4,
       "X\r\nAB\r\nCD\r\n"},
      {"Ctrl-Z padding after a line not ended", "X" + ctrlZ + ctrlZ, "", 4, "X\r\nAB\r\nCD\r\n"},
      {"only Ctrl-Z padding", ctrlZ + ctrlZ, "", 1, "AB\r\nCD\r\n"},
      {"long Ctrl-Z padding", "X\r\n" + std::string(700, char{26}), "", 4, "X\r\nAB\r\nCD\r\n"},
      // A marker that ends with a Ctrl-Z: a file that ends with the marker ends with a line,
      // not with padding; a run of Ctrl-Z keeps its first, which ends the line before it, and
      // a file of nothing but Ctrl-Z has no line before the new one.
      {"ends with a marker 1,26", "X" + ctrlZ, "/ENDOFRECORD=1,26", 3,
       "X" + ctrlZ + "AB" + ctrlZ + "CD" + ctrlZ},
      {"only Ctrl-Z, marker 1,26", ctrlZ + ctrlZ, "/ENDOFRECORD=1,26", 1,
       "AB" + ctrlZ + "CD" + ctrlZ},
      {"Ctrl-Z padding, marker 1,26", "X" + ctrlZ + ctrlZ + ctrlZ, "/ENDOFRECORD=1,26", 3,
       "X" + ctrlZ + "AB" + ctrlZ + "CD" + ctrlZ},
      {"ends with a marker 2,13,26", "X\r" + ctrlZ, "/ENDOFRECORD=2,13,26", 4,
       "X\r" + ctrlZ + "AB\r" + ctrlZ + "CD\r" + ctrlZ},
      {"Ctrl-Z padding, marker 2,13,26", "X\r" + ctrlZ + ctrlZ + ctrlZ, "/ENDOFRECORD=2,13,26", 4,
       "X\r" + ctrlZ + "AB\r" + ctrlZ + "CD\r" + ctrlZ},
      {"ends with a marker 2,10,26", "X\n" + ctrlZ, "/ENDOFRECORD=2,10,26", 4,
       "X\n" + ctrlZ + "AB\n" + ctrlZ + "CD\n" + ctrlZ},
      {"three Ctrl-Z after a line not ended, marker 2,10,26", "X" + ctrlZ + ctrlZ + ctrlZ,
       "/ENDOFRECORD=2,10,26", 3, "X" + ctrlZ + "AB\n" + ctrlZ + "CD\n" + ctrlZ},
      {"ends with a marker 3,13,10,26", "X\r\n" + ctrlZ, "/ENDOFRECORD=3,13,10,26", 5,
       "X\r\n" + ctrlZ + "AB\r\n" + ctrlZ + "CD\r\n" + ctrlZ},
      {"ends with a marker 2,26,26", "X" + ctrlZ + ctrlZ + ctrlZ, "/ENDOFRECORD=2,26,26", 4,
       "X" + ctrlZ + ctrlZ + "AB" + ctrlZ + ctrlZ + "CD" + ctrlZ + ctrlZ},
      {"ends with a marker 3,13,26,26", "X\r" + ctrlZ + ctrlZ, "/ENDOFRECORD=3,13,26,26", 5,
       "X\r" + ctrlZ + ctrlZ + "AB\r" + ctrlZ + ctrlZ + "CD\r" + ctrlZ + ctrlZ},
      {"only Ctrl-Z, marker 3,13,10,26", ctrlZ + ctrlZ + ctrlZ + ctrlZ, "/ENDOFRECORD=3,13,10,26",
       1, "AB\r\n" + ctrlZ + "CD\r\n" + ctrlZ},
  };
  for (const WriteMode& mode : {kBuffered, kPassThrough, kShared}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << mode.name << ", " << row.name);
      openOn(row.before, mode.mode, 0, std::string(mode.switches) + row.switches);
      ASSERT_EQ(add("AB"), 0);
      const uint32_t lineBytes = 2 + static_cast<uint32_t>((*block)->markerLength);
      EXPECT_EQ(engine::pointer(block->get()), row.pointer);
      EXPECT_EQ(+(*block)->recordBytes, lineBytes);  // without the marker put before it
      EXPECT_EQ(+(*block)->fileLength, row.pointer - 1 + lineBytes);
      ASSERT_EQ(add("CD"), 0);
      ASSERT_EQ(engine::readAt(block->get(), row.pointer), 0);
      EXPECT_EQ(block->record(), padded("AB", 10));
      EXPECT_EQ(closeAndRead(), row.after);
    }
  }
}

// A file opened write only is looked at like any other where the system lets the host read
// it (the program's reads through it stay refused); only a file that cannot be read at all is
// appended to as it is.
TEST_F(WriteTest, AFileOpenedWriteOnlyIsLookedAtWhereItCanBeRead) {
  const std::string ctrlZ(1, char{26});
  for (const int32_t mode : {0x21, 0x41, 0x11, 0x01}) {
    SCOPED_TRACE(mode);
    openOn("A-RECORD", mode);
    ASSERT_EQ(add("B-RECORD"), 0);
    EXPECT_EQ(engine::readAt(block->get(), 1), 5);
    EXPECT_EQ(closeAndRead(), "A-RECORD\r\nB-RECORD\r\n");
    openOn("A\r\n" + ctrlZ, mode);
    ASSERT_EQ(add("B"), 0);
    EXPECT_EQ(closeAndRead(), "A\r\nB\r\n");
  }
  // The system refuses to open the file for reading too: the line goes where the file ends.
  for (const int32_t mode : {0x21, 0x41}) {
    SCOPED_TRACE(mode);
    writeFile(path, "X\r\nY");
    block = std::make_unique<Block>(path, 10);
    {
      host::FaultInjector injector;
      injector.failCall(host::OsCall::open, 1, EACCES);
      ASSERT_EQ(engine::openFile(block->get(), mode), 0);
    }
    ASSERT_EQ(add("AB"), 0);
    EXPECT_EQ(closeAndRead(), "X\r\nYAB\r\n");
  }
  // A file the host may read whose look fails is not written blind: 5, and the next looks.
  for (const int32_t mode : {0x21, 0x41}) {
    SCOPED_TRACE(mode);
    openOn("X\r\nY", mode);
    {
      host::FaultInjector injector;
      injector.failCall(host::OsCall::pread, 1, EIO);
      EXPECT_EQ(add("AB"), 5);
    }
    ASSERT_EQ(add("CD"), 0);
    EXPECT_EQ(closeAndRead(), "X\r\nY\r\nCD\r\n");
  }
}

// A shared file's end is looked at before every append: another program may have left a line
// there without its marker (killed half way, or cut short by a full disk).
TEST_F(WriteTest, ASharedAppendEndsALineAnotherProgramLeftUnended) {
  openOn("", kReadWriteDenyNone);
  ASSERT_EQ(add("A-RECORD"), 0);
  {
    std::ofstream torn(path, std::ios::binary | std::ios::app);
    torn << "B-REC";
  }
  ASSERT_EQ(add("C-RECORD"), 0);
  EXPECT_EQ(engine::pointer(block->get()), 18u);
  EXPECT_EQ(closeAndRead(), "A-RECORD\r\nB-REC\r\nC-RECORD\r\n");
}

// A file only this program writes is looked at once; after that the program knows how its
// own writes left the end: a cut or a rewrite that may end the file inside a line, and a new
// marker, make the next append look again.
TEST_F(WriteTest, WritesThatMayLeaveTheEndUnendedMakeTheNextAppendLook) {
  struct Row {
    const char* name;
    std::function<void(Drv_FCB*)> change;
    std::string after;
  } rows[] = {
      {"cut inside a line", [](Drv_FCB* f) { ASSERT_EQ(write(f, 3, 0), 0); }, "ON\r\nEND\r\n"},
      {"rewrite ending inside the last marker",
       [](Drv_FCB* f) {
         std::memset(f->recordBuffer, ' ', f->recordSize);
         ASSERT_EQ(write(f, 8, 10), 0);
       },
       "ONE\r\nTW\r\n\n\r\nEND\r\n"},
      {"rewrite past the end",
       [](Drv_FCB* f) {
         std::memset(f->recordBuffer, 'Q', f->recordSize);
         ASSERT_EQ(write(f, 9, 2), 0);
       },
       "ONE\r\nTWOQQ\r\nEND\r\n"},
      {"new marker",
       [](Drv_FCB* f) {
         const char* reply = nullptr;
         uint32_t length = 0;
         engine::applySwitch(f, "ENDOFRECORD=1,124", &reply, &length);
       },
       "ONE\r\nTWO\r\n|END|"},
      {"another marker, then the usual one again by a re-binding",
       [](Drv_FCB* f) {
         const char* reply = nullptr;
         uint32_t length = 0;
         engine::applySwitch(f, "ENDOFRECORD=1,124", &reply, &length);
         std::memset(f->recordBuffer, ' ', f->recordSize);
         std::memcpy(f->recordBuffer, "MID", 3);
         ASSERT_EQ(write(f, 0, 10), 0);
         ASSERT_EQ(engine::setupHook(f, 0), 0);
       },
       "ONE\r\nTWO\r\n|MID|\r\nEND\r\n"},
  };
  for (const WriteMode& mode : {kBuffered, kPassThrough}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << mode.name << ", " << row.name);
      openOn("ONE\r\n", mode.mode, 0, mode.switches);
      ASSERT_EQ(add("TWO"), 0);
      row.change(block->get());
      ASSERT_EQ(add("END"), 0);
      EXPECT_EQ(closeAndRead(), row.after);
    }
  }
}

// The usual append trusts one flag for what it would otherwise test each time (the end, the
// sharing, the window's mode, the marker). Every change of one of those must make the next
// append ask again: a flag left standing writes a wrong file or none.
TEST_F(WriteTest, TheUsualAppendAsksAgainAfterEveryChangeItTrusts) {
  auto apply = [](Drv_FCB* f, const char* text) {
    const char* reply = nullptr;
    uint32_t length = 0;
    engine::applySwitch(f, text, &reply, &length);
  };
  struct Row {
    const char* name;
    std::function<void(Drv_FCB*)> change;
    int32_t answer;
    std::string onDisk;  // the file right after the append, before any flush; empty: not looked at
    std::string after;
  } rows[] = {
      {"nothing", [](Drv_FCB*) {}, 0, "", "ONE\r\nTWO\r\nEND\r\n"},
      {"new marker", [&](Drv_FCB* f) { apply(f, "ENDOFRECORD=1,124"); }, 0, "",
       "ONE\r\nTWO\r\n|END|"},
      {"a marker longer than 8 bytes",
       [&](Drv_FCB* f) { apply(f, "ENDOFRECORD=9,124,124,124,124,124,124,124,124,33"); }, 0, "",
       "ONE\r\nTWO\r\n||||||||!END||||||||!"},
      {"another marker, then the usual one again by a re-binding",
       [&](Drv_FCB* f) {
         apply(f, "ENDOFRECORD=1,124");
         std::memset(f->recordBuffer, ' ', f->recordSize);
         std::memcpy(f->recordBuffer, "MID", 3);
         int32_t answer = -1;
         engine::append(f, &answer);
         ASSERT_EQ(answer, 0);
         ASSERT_EQ(engine::setupHook(f, 0), 0);
       },
       0, "", "ONE\r\nTWO\r\n|MID|\r\nEND\r\n"},
      {"pass-through by QUICKSCAN", [&](Drv_FCB* f) { apply(f, "QUICKSCAN=OFF"); }, 0,
       "ONE\r\nTWO\r\nEND\r\n", "ONE\r\nTWO\r\nEND\r\n"},
      {"a smaller window by FILEBUFFERS", [&](Drv_FCB* f) { apply(f, "FILEBUFFERS=1"); }, 0, "",
       "ONE\r\nTWO\r\nEND\r\n"},
      {"closed", [](Drv_FCB* f) { engine::closeFile(f); }, kIoFailure, "ONE\r\nTWO\r\n",
       "ONE\r\nTWO\r\n"},
      {"reopened after another program left a line unended",
       [this](Drv_FCB* f) {
         engine::closeFile(f);
         std::ofstream(path, std::ios::binary | std::ios::app) << "X";
         ASSERT_EQ(engine::openFile(f, kReadWriteDenyWrite), 0);
       },
       0, "", "ONE\r\nTWO\r\nX\r\nEND\r\n"},
      {"reopened shared, another program appending",
       [this](Drv_FCB* f) {
         engine::closeFile(f);
         ASSERT_EQ(engine::openFile(f, kReadWriteDenyNone), 0);
         std::ofstream(path, std::ios::binary | std::ios::app) << "X\r\n";
       },
       0, "", "ONE\r\nTWO\r\nX\r\nEND\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    openOn("ONE\r\n");
    Drv_FCB* f = block->get();
    block->setRecord("TWO");
    int32_t answer = -1;
    engine::append(f, &answer);
    ASSERT_EQ(answer, 0);
    ASSERT_NE(f->engineFlags & engine_flag::plainAppends, 0);  // the usual append is armed
    row.change(f);
    block->setRecord("END");
    answer = -1;
    engine::append(f, &answer);
    EXPECT_EQ(answer, row.answer);
    if (!row.onDisk.empty()) {
      EXPECT_EQ(readFile(path), row.onDisk);
    }
    EXPECT_EQ(closeAndRead(), row.after);
  }
}

// While alive, records every write of file data (its offset and bytes) before it is made.
class WriteLog {
 public:
  WriteLog() : saved_(host::osCalls().pwrite) {
    writes_.clear();
    real_ = saved_;
    host::osCalls().pwrite = [](int fd, const void* bytes, size_t count, off_t offset) -> ssize_t {
      writes_.emplace_back(offset, std::string(static_cast<const char*>(bytes), count));
      return real_(fd, bytes, count, offset);
    };
  }
  ~WriteLog() { host::osCalls().pwrite = saved_; }
  WriteLog(const WriteLog&) = delete;
  WriteLog& operator=(const WriteLog&) = delete;

  static const std::vector<std::pair<off_t, std::string>>& writes() { return writes_; }
  // Whether one write stored all of `bytes` at `offset`.
  static bool inOneWrite(uint64_t offset, const std::string& bytes) {
    for (const auto& [position, written] : writes_) {
      const auto at = static_cast<uint64_t>(position);
      if (at <= offset && offset + bytes.size() <= at + written.size() &&
          written.compare(offset - at, bytes.size(), bytes) == 0) {
        return true;
      }
    }
    return false;
  }

 private:
  static inline std::vector<std::pair<off_t, std::string>> writes_;
  static inline ssize_t (*real_)(int, const void*, size_t, off_t) = nullptr;
  ssize_t (*saved_)(int, const void*, size_t, off_t);
};

// A reader or a crash must never find a line's text without its marker, nor the marker that
// ends the last line without the line after it: each line goes to the host in one write,
// assembled without an allocation when it cannot be built in the window.
TEST_F(WriteTest, ALineAndItsMarkersReachTheHostInOneWrite) {
  struct Case {
    WriteMode mode;
    const char* switches;
    uint32_t recordSize;
    int lines;
  } cases[] = {
      {kShared, "", 10, 20},
      {kPassThrough, "", 10, 20},
      // Lines of 2 to 9 bytes fill the 1024-byte window unevenly: some marker falls after
      // its last byte.
      {kBuffered, "", 10, 400},
      {{"buffered, lines longer than the window", kReadWriteDenyWrite, ""},
       "/FILEBUFFERS=1",
       600,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.name);
    openOn("UNENDED", c.mode.mode, 0, std::string(c.mode.switches) + c.switches, c.recordSize);
    struct Line {
      uint32_t offset;
      std::string bytes;
    };
    std::vector<Line> lines;
    uint32_t end = 7;
    {
      WriteLog log;
      AllocationWatch watch;
      for (int i = 0; i < c.lines; ++i) {
        const std::string text(c.recordSize == 10 ? 1 + i % 8 : c.recordSize,
                               static_cast<char>('a' + i % 26));
        block->setRecord(text);
        host::resetOsCallCounts();
        ASSERT_EQ(write(block->get(), 0, c.recordSize), 0);
        if (i > 0 && c.mode.mode != kReadWriteDenyNone) {
          EXPECT_EQ(host::osCallCounts().read, 0u) << "line " << i;  // the end is known
        }
        lines.push_back({end, (i == 0 ? "\r\n" : "") + text + "\r\n"});
        end += static_cast<uint32_t>(lines.back().bytes.size());
      }
      EXPECT_EQ(AllocationWatch::count(), 0u);
      ASSERT_EQ(engine::flush(block->get()), 0);
      for (const Line& line : lines) {
        EXPECT_TRUE(WriteLog::inOneWrite(line.offset, line.bytes)) << "at " << line.offset;
      }
    }
    EXPECT_EQ(readFile(path).size(), end);
  }
}

// ADD's usual append (engine::append) and the general routine (write at pointer 0) run the same
// program of appends, reads and rewrites: every answer, the books of the record, the file and
// the window after each step, each host write and the file must be the same. The cases put the
// line at the window's end in every way (lines that fill a fresh window exactly, lines that do
// not fit one at all, write-backs that fail or stop short, a window holding lines another
// program appended), with markers of 1, 2, 3, 5 and 9 bytes, a Ctrl-Z marker, files that end
// unended or with a Ctrl-Z, and the modes the usual append leaves to the general routine.
TEST_F(WriteTest, TheUsualAppendAgreesWithTheGeneralRoutine) {
  constexpr uint32_t kRecord = 20;
  struct Setup {
    WriteMode mode;
    std::string marker;  // the marker's switch, or empty for CR LF
    uint32_t window;     // 0: as opened, else a window of that size
    uint8_t attributes;
  };
  std::vector<Setup> setups;
  for (const std::string& marker :
       {std::string(), std::string("/ENDOFRECORD=1,10"), std::string("/ENDOFRECORD=3,1,2,3"),
        std::string("/ENDOFRECORD=5,1,2,3,4,5"), std::string("/ENDOFRECORD=1,26"),
        std::string("/ENDOFRECORD=9,1,2,3,4,5,6,7,8,9")}) {
    const uint32_t line = kRecord + static_cast<uint32_t>(marker.empty() ? 2 : marker[13] - '0');
    for (const uint32_t window : {0u, line - 1, line, line + 7, 2 * line + 1}) {
      setups.push_back({kBuffered, marker, window, 0});
    }
    setups.push_back({kPassThrough, marker, 0, 0});
    setups.push_back({kShared, marker, 0, 0});
  }
  setups.push_back({kBuffered, "", 0, attribute::oemText});
  setups.push_back({{"shared, buffered", kReadWriteDenyNone, "/QUICKSCAN=ON"}, "", 0, 0});
  // Deny read is not taken for shared: the window may come to hold lines another program
  // appended past the length this one knows.
  constexpr WriteMode kOthersAppend{"deny read, another program appends", 0x32, ""};
  setups.push_back({kOthersAppend, "", 0, 0});
  setups.push_back({kOthersAppend, "", 2 * kRecord + 5, 0});
  struct Fault {
    const char* name;
    std::function<void(host::FaultInjector&)> arm;
  } faults[] = {
      {"no fault", [](host::FaultInjector&) {}},
      {"the second write fails",
       [](host::FaultInjector& i) { i.failCall(host::OsCall::pwrite, 2, EIO); }},
      {"the third write stops short", [](host::FaultInjector& i) { i.shortWrite(3); }},
  };
  // One run: the answers and books after each step, the host's writes and the file.
  struct Start {
    std::string bytes;
    uint32_t zerosBefore;
  };
  const Start starts[] = {{"", 0},
                          {"X\r\n", 0},
                          {"X", 0},
                          {"X\r\n\x1a", 0},
                          // The last lines that fit below 2^31 bytes, then refusals.
                          {"X\r\n", 0x7FFFFFFF - 50}};
  auto run = [&](const Setup& setup, const Start& start, bool clip, const Fault& fault,
                 bool usual) {
    openOn(start.bytes, setup.mode.mode, setup.attributes, setup.mode.switches + setup.marker,
           kRecord);
    Drv_FCB* f = block->get();
    if (start.zerosBefore) {
      engine::closeFile(f);
      EXPECT_EQ(truncate(path.c_str(), off_t{start.zerosBefore}), 0);  // sparse: costs no space
      std::ofstream(path, std::ios::binary | std::ios::app) << start.bytes;
      EXPECT_EQ(engine::openFile(f, setup.mode.mode), 0);
    }
    FileBuffer* buffer = block->buffer();
    if (setup.window) buffer->attach(0, nullptr, setup.window);
    f->clip = clip ? 1 : 0;
    std::vector<std::string> steps;
    host::resetOsCallCounts();
    std::vector<std::pair<off_t, std::string>> writes;
    {
      host::FaultInjector injector;
      fault.arm(injector);
      WriteLog log;
      for (uint32_t i = 0; i < 40; ++i) {
        // Texts of 0 to 23 bytes (a record's width and more), with spaces inside and at
        // their end; every sixth record is spaces only.
        std::string text;
        for (uint32_t j = 0; i % 6 != 5 && j < (i * 5 + 3) % (kRecord + 4); ++j) {
          text += j % 4 == 3 ? ' ' : j % 4 == 2 ? '\xe9' : static_cast<char>('a' + (i + j) % 26);
        }
        block->setRecord(text);
        if (setup.mode.mode == kOthersAppend.mode && i % 9 == 2) {
          engine::flush(f);
          // Longer than a line of this program's, which the next write-back puts over it.
          std::ofstream(path, std::ios::binary | std::ios::app) << "ANOTHER PROGRAM'S LINE\r\n";
        }
        int32_t answer;
        if (i % 9 == 4) {
          answer = engine::readAt(f, 1);  // the window moves to the start of the file
        } else if (i % 9 == 0) {
          // A rewrite of the last line (at first, of the file's first line: when it reaches
          // the end of the file, the end is known without an append's look).
          answer = write(f, f->recordStart + 1, kRecord);
        } else {
          if (usual) {
            engine::append(f, &answer);
          } else {
            answer = write(f, 0, kRecord);
          }
        }
        std::ostringstream out;
        out << "answer " << answer << ", start " << f->recordStart << ", bytes " << f->recordBytes
            << ", length " << f->fileLength << ", flags " << +f->engineFlags << ", ctrl-z "
            << +f->ctrlZChecked << "; window at " << buffer->windowStart << ", valid "
            << buffer->validBytes << ", cursor " << buffer->cursor << ", flags " << +buffer->flags
            << ", error " << buffer->lastError << "; host reads " << host::osCallCounts().read
            << ", locks " << host::osCallCounts().lock;
        steps.push_back(out.str());
      }
      steps.push_back("flush " + std::to_string(engine::flush(f)));
      writes = WriteLog::writes();
    }
    engine::closeFile(f);
    // The file from 100 bytes before the start's own (the zeros before them are not read).
    std::ifstream in(path, std::ios::binary);
    in.seekg(start.zerosBefore > 100 ? start.zerosBefore - 100 : 0);
    std::ostringstream file;
    file << in.rdbuf();
    return std::make_tuple(steps, writes, file.str());
  };
  for (const Setup& setup : setups) {
    for (const Start& start : starts) {
      for (const bool clip : {true, false}) {
        for (const Fault& fault : faults) {
          SCOPED_TRACE(testing::Message() << setup.mode.name << setup.marker << ", window "
                                          << setup.window << (setup.attributes ? ", OEM" : "")
                                          << ", file of " << start.zerosBefore + start.bytes.size()
                                          << (clip ? "" : ", no clip") << ", " << fault.name);
          const auto usual = run(setup, start, clip, fault, true);
          const auto general = run(setup, start, clip, fault, false);
          const auto& usualSteps = std::get<0>(usual);
          const auto& generalSteps = std::get<0>(general);
          for (size_t i = 0; i < generalSteps.size(); ++i) {
            ASSERT_EQ(usualSteps[i], generalSteps[i]) << "step " << i;
          }
          ASSERT_EQ(std::get<1>(usual), std::get<1>(general));
          ASSERT_EQ(std::get<2>(usual), std::get<2>(general));
        }
      }
    }
  }
}

// A record of no bytes (a re-binding may bring one to a file the usual append serves) is not
// written, before the end is known and after: a line of the marker alone would be a record
// that was never there.
TEST_F(WriteTest, AnAppendOfARecordOfNoBytesWritesNothing) {
  for (const bool endKnown : {false, true}) {
    SCOPED_TRACE(endKnown ? "after an append" : "first");
    openOn("X\r\n");
    if (endKnown) {
      ASSERT_EQ(add("AB"), 0);
    }
    const uint32_t length = (*block)->fileLength;
    (*block)->recordSize = 0;
    int32_t answer = -1;
    engine::append(block->get(), &answer);
    EXPECT_EQ(answer, kLayoutUnusable);
    EXPECT_EQ(+(*block)->fileLength, length);
    EXPECT_EQ(closeAndRead(), endKnown ? "X\r\nAB\r\n" : "X\r\n");
  }
}

// An append that the host stores only part of is cut back to the old end, leading marker and
// all; the next one ends the old last line again.
TEST_F(WriteTest, AFailedAppendIsCutBackToTheOldEnd) {
  for (const WriteMode& mode : {kShared, kPassThrough}) {
    SCOPED_TRACE(mode.name);
    openOn("X", mode.mode, 0, mode.switches);
    {
      host::FaultInjector injector;
      injector.shortWrite(1);
      EXPECT_EQ(add("AB"), 5);
      EXPECT_EQ(injector.faultsInjected(), 1u);
    }
    EXPECT_EQ(+(*block)->fileLength, 1u);
    EXPECT_EQ(readFile(path), "X");
    ASSERT_EQ(add("CD"), 0);
    EXPECT_EQ(closeAndRead(), "X\r\nCD\r\n");
  }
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
  ASSERT_EQ(engine::openFile(other.get(), kReadWriteDenyNone), 0);
  EXPECT_EQ(engine::lockAttempt(other.get()), 32);

  // And another handle's writes wait for the lock byte: they fail while it is held.
  other.setRecord("THREE");
  EXPECT_EQ(write(other.get(), 0, 10), 5);
  ASSERT_EQ(engine::unlock(block->get()), 0);
  ASSERT_EQ(write(other.get(), 0, 10), 0);
  engine::closeFile(other.get());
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

// An append that cannot read the bytes before its place fails instead of writing blind: the
// line would be glued to a last line without its marker, or land behind a final Ctrl-Z. The
// next append looks again.
TEST_F(WriteTest, AnAppendThatCannotLookAtTheEndFailsAndTheNextLooksAgain) {
  const std::string ctrlZ(1, char{26});
  struct Row {
    const char* name;
    std::string before;
    std::string after;
    int failing = 1;  // the call that fails
    host::OsCall call = host::OsCall::pread;
  } rows[] = {
      {"not ended", "X", "X\r\nAB\r\n"},
      {"final Ctrl-Z", "X\r\n" + ctrlZ, "X\r\nAB\r\n"},
      {"Ctrl-Z padding, the look behind it", "X\r\n" + std::string(3, char{26}), "X\r\nAB\r\n", 2},
      {"Ctrl-Z padding, its cut", "X\r\n" + std::string(3, char{26}), "X\r\nAB\r\n", 1,
       host::OsCall::ftruncate},
  };
  for (const WriteMode& mode : {kBuffered, kPassThrough, kShared}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << mode.name << ", " << row.name);
      openOn(row.before, mode.mode, 0, mode.switches);
      {
        host::FaultInjector injector;
        injector.failCall(row.call, row.failing, EIO);
        EXPECT_EQ(add("AB"), 5);
        EXPECT_EQ(injector.faultsInjected(), 1u);
      }
      EXPECT_EQ(readFile(path), row.before);
      ASSERT_EQ(add("AB"), 0);
      EXPECT_EQ(closeAndRead(), row.after);
    }
  }
}

// A marker longer than the window: the bytes before the append point are read past the
// window, so a last line without its marker is still ended and one with it is left alone.
TEST_F(WriteTest, AnAppendLooksAtTheEndWithAMarkerLongerThanTheWindow) {
  struct Row {
    std::string before, after;
  } rows[] = {{"X", "X|||"}, {"XYZ", "XYZ|||"}, {"X|||", "X|||"}, {"", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.before);
    openOn(row.before, kReadWriteDenyWrite, 0, "/ENDOFRECORD=3,124,124,124");
    block->buffer()->attach(0, nullptr, 2);
    ASSERT_EQ(add("AB"), 0);
    ASSERT_EQ(add("CD"), 0);
    EXPECT_EQ(closeAndRead(), row.after + "AB|||CD|||");
  }
}

// A cut the system refuses (the file keeps its length) answers 5, and the file length the
// engine keeps stays the real one: the next ADD goes after the records still there instead of
// over them.
TEST_F(WriteTest, ACutTheSystemRefusesIsReportedAndTheNextAddGoesAtTheRealEnd) {
  struct Cut {
    const char* name;
    std::function<int32_t(Drv_FCB*)> run;
  } cuts[] = {
      {"ADD of length 0", [](Drv_FCB* b) { return write(b, 0, 0); }},
      {"PUT of length 0", [](Drv_FCB* b) { return write(b, 5, 0); }},
      {"EMPTY", [](Drv_FCB* b) { return engine::emptyFile(b); }},
  };
  for (const WriteMode& mode : {kBuffered, kPassThrough, kShared}) {
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(testing::Message() << mode.name << ", " << cut.name);
      openOn("ONE\r\nTWO\r\n", mode.mode, 0, mode.switches);
      {
        host::FaultInjector injector;
        injector.failCall(host::OsCall::ftruncate, 1, EIO);
        EXPECT_EQ(cut.run(block->get()), 5);
        EXPECT_EQ(injector.faultsInjected(), 1u);
      }
      EXPECT_EQ(+(*block)->fileLength, 10u);
      ASSERT_EQ(add("NEW"), 0);
      EXPECT_EQ(closeAndRead(), "ONE\r\nTWO\r\nNEW\r\n");
    }
  }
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
  ASSERT_EQ(add("SECOND"), 0);
  host::resetOsCallCounts();
  {
    AllocationWatch watch;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(add("R" + std::to_string(i)), 0);
    EXPECT_EQ(host::osCallCounts().write, 0u);
    EXPECT_EQ(readFile(path), "");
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
