// A program's day with a text file, statement by statement through the host: create, open,
// add, read forwards, backwards, by pointer and by position, rewrite, lock, flush, close,
// reopen. Every way of opening and tuning the file must give the same answers and leave the
// same bytes.
#include <gtest/gtest.h>

#include "driver/registration.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/string_stack.h"
#include "records_fixture.h"

namespace {

using namespace records_test;

struct Setting {
  const char* name;
  int32_t mode;
  const char* driverString;
  bool loadedLibrary;
  const char* quickScan;    // the QUICKSCAN switch's value once open
  const char* bufferBytes;  // the FILEBUFFERS switch's value once open
};

const Setting kSettings[] = {
    {"DenyWrite", kReadWriteDenyWrite, "", false, "ON", "1024"},
    {"DenyNone", kReadWriteDenyNone, "", false, "OFF", "512"},
    {"LargeBuffer", kReadWriteDenyWrite, "/FILEBUFFERS=128", false, "ON", "65536"},
    {"NoQuickScan", kReadWriteDenyWrite, "/QUICKSCAN=OFF", false, "OFF", "1024"},
    {"LoadedLibrary", kReadWriteDenyWrite, "", true, "ON", "1024"},
};

std::string sendReply(HostFile* file, const char* command) {
  Qor$FILE_SEND(file, command);
  EXPECT_EQ(Qor$ERRORCODE(), 0) << command;
  return popText();
}

// Reads forwards from the start; answers the records up to the first failure, which must be
// end of file (33).
std::vector<std::string> readAll(HostFile* file) {
  std::vector<std::string> records;
  EXPECT_EQ(answer(Qor$FILE_SETf(file)).error, 0);
  for (;;) {
    const Read next = read(file, Qor$FILE_NEXT(file));
    if (next.error != 0) {
      EXPECT_EQ(next.error, 33);
      return records;
    }
    records.push_back(next.record);
  }
}

class ProgramDay : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override {
    const Setting& setting = GetParam();
    const DrvReg* driver = nullptr;
    if (setting.loadedLibrary) {
      std::string problem;
      driver = loadedDriver(&problem);
      ASSERT_NE(driver, nullptr) << problem;
      ASSERT_NE(driver, &Asc$DrvReg);
    }
    file_ = declare({scratch_.path("day.txt"), 20, kCreateAllowed, setting.driverString, driver});
    f = file_.get();
  }
  void TearDown() override { EXPECT_EQ(Qor$StackDepth(), 0) << "the string stack is unbalanced"; }

  std::string onDisk() const { return scratch_.bytes("day.txt"); }

  Scratch scratch_;
  Declared file_;
  HostFile* f = nullptr;
};

TEST_P(ProgramDay, SameAnswersAndSameBytes) {
  const Setting& setting = GetParam();
  ASSERT_EQ(onDisk(), "<missing>");
  EXPECT_EQ(answer(Qor$FILE_CREATE(f)).error, 0);
  EXPECT_EQ(onDisk(), "");
  ASSERT_EQ(answer(Qor$FILE_OPEN(f, setting.mode)).error, 0);
  EXPECT_EQ(sendReply(f, "QUICKSCAN"), setting.quickScan);
  EXPECT_EQ(sendReply(f, "FILEBUFFERS"), setting.bufferBytes);

  // Adding: each new line is the current record; BYTES after a write is the file's length.
  struct Added {
    const char* text;
    uint32_t length;  // 0: the whole record
    uint64_t pointer;
    uint64_t fileLength;
  };
  const Added added[] = {
      {"alpha", 0, 1, 7}, {"bravo charlie", 0, 8, 22}, {"delta", 0, 23, 29}, {"echoes", 4, 30, 35}};
  for (const Added& line : added) {
    SCOPED_TRACE(line.text);
    setRecord(f, line.text);
    const Answer add = answer(line.length ? Qor$FILE_ADDl(f, line.length) : Qor$FILE_ADD(f));
    EXPECT_EQ(add.error, 0);
    EXPECT_EQ(answer(Qor$FILE_POINTER(f)), (Answer{0, line.pointer}));
    EXPECT_EQ(answer(Qor$FILE_BYTES(f)), (Answer{0, line.fileLength}));
  }
  const std::string written = "alpha\r\nbravo charlie\r\ndelta\r\necho\r\n";

  // Forwards: BYTES after a read is the record's length with its marker; the end of the file
  // answers 33 as often as it is asked, and EOF says so.
  ASSERT_EQ(answer(Qor$FILE_SETf(f)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_EOF(f)), (Answer{0, 0}));
  const Read forwards[] = {{0, "alpha"}, {0, "bravo charlie"}, {0, "delta"}, {0, "echo"}};
  const uint64_t recordBytes[] = {7, 15, 7, 6};
  for (size_t i = 0; i < std::size(forwards); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), forwards[i]);
    EXPECT_EQ(answer(Qor$FILE_BYTES(f)), (Answer{0, recordBytes[i]}));
  }
  EXPECT_EQ(answer(Qor$FILE_EOF(f)), (Answer{0, 1}));
  EXPECT_EQ(read(f, Qor$FILE_NEXT(f)).error, 33);
  EXPECT_EQ(read(f, Qor$FILE_NEXT(f)).error, 33);

  // Backwards from the end after SET, down to "nothing before the first record".
  ASSERT_EQ(answer(Qor$FILE_SETf(f)).error, 0);
  for (const char* expected : {"echo", "delta", "bravo charlie", "alpha"}) {
    EXPECT_EQ(read(f, Qor$FILE_PREV(f)), (Read{0, expected}));
  }
  EXPECT_EQ(read(f, Qor$FILE_PREV(f)).error, 33);

  // By pointer: a record's start, a byte inside a line, one past the last byte.
  EXPECT_EQ(read(f, Qor$FILE_GETfl(f, 8)), (Read{0, "bravo charlie"}));
  EXPECT_EQ(answer(Qor$FILE_POINTER(f)), (Answer{0, 8}));
  EXPECT_EQ(read(f, Qor$FILE_GETfll(f, 10, 3)), (Read{0, "avo charlie"}));
  EXPECT_EQ(read(f, Qor$FILE_GETfl(f, 36)).error, 33);
  EXPECT_EQ(answer(Qor$FILE_POINTER(f)), (Answer{0, 0}));

  // By position: POSITION's text brings REGET and RESET back to the record.
  ASSERT_EQ(read(f, Qor$FILE_GETfl(f, 23)), (Read{0, "delta"}));
  Qor$FILE_POSITIONf(f);
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  const std::string deltaPosition = popText();
  EXPECT_EQ(deltaPosition, positionOf(23));
  ASSERT_EQ(read(f, Qor$FILE_GETfl(f, 1)), (Read{0, "alpha"}));
  pushText(deltaPosition);
  EXPECT_EQ(read(f, Qor$FILE_REGETf(f)), (Read{0, "delta"}));
  pushText(positionOf(8));
  EXPECT_EQ(answer(Qor$FILE_RESETf(f)).error, 0);
  EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, "bravo charlie"}));
  EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, "delta"}));

  // Rewriting: PUT over the current record; PUT with a pointer and a shorter length leaves
  // the old line's marker as an empty record; PUT with a pointer of the same width.
  ASSERT_EQ(read(f, Qor$FILE_GETfl(f, 8)).error, 0);
  setRecord(f, "BRAVO CHARLIE");
  EXPECT_EQ(answer(Qor$FILE_PUT(f)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_POINTER(f)), (Answer{0, 8}));
  setRecord(f, "DELTA");
  EXPECT_EQ(answer(Qor$FILE_PUTpl(f, 23, 3)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_POINTER(f)), (Answer{0, 23}));
  setRecord(f, "ECHO");
  EXPECT_EQ(answer(Qor$FILE_PUTp(f, 30)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_BYTES(f)), (Answer{0, written.size()}));

  EXPECT_EQ(answer(Qor$FILE_LOCKf(f)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_UNLOCK(f)).error, 0);

  const std::string rewritten = "alpha\r\nBRAVO CHARLIE\r\nDEL\r\n\r\nECHO\r\n";
  EXPECT_EQ(answer(Qor$FILE_FLUSH(f)).error, 0);
  EXPECT_EQ(onDisk(), rewritten);
  EXPECT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
  EXPECT_EQ(onDisk(), rewritten);

  ASSERT_EQ(answer(Qor$FILE_OPEN(f, setting.mode)).error, 0);
  EXPECT_EQ(readAll(f), (std::vector<std::string>{"alpha", "BRAVO CHARLIE", "DEL", "", "ECHO"}));
  EXPECT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
  EXPECT_EQ(onDisk(), rewritten);
}

INSTANTIATE_TEST_SUITE_P(Settings, ProgramDay, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
