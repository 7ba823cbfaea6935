// A file shared with others (deny-none opens): what one handle appends, another handle's
// reads see at once, forwards, backwards and in BYTES, because such a file is read anew for
// every record (and its length asked whenever that read ends short of the window).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/os/os_file.h"
#include "records_fixture.h"

namespace {

using namespace records_test;

TEST(SharedFile, ReadsSeeWhatAnotherHandleAdds) {
  Scratch scratch;
  const std::string path = scratch.write("shared.txt", "");
  Declared writerFile = declare(path);
  Declared readerFile = declare(path);
  HostFile* writer = writerFile.get();
  HostFile* reader = readerFile.get();
  ASSERT_EQ(answer(Qor$FILE_SHARE(writer, kReadWriteDenyNone)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_SHARE(reader, kReadWriteDenyNone)).error, 0);

  ASSERT_EQ(answer(Qor$FILE_SETf(reader)).error, 0);
  EXPECT_EQ(read(reader, Qor$FILE_NEXT(reader)).error, 33);
  for (const char* line : {"one", "two", "three"}) {
    SCOPED_TRACE(line);
    setRecord(writer, line);
    ASSERT_EQ(answer(Qor$FILE_ADD(writer)).error, 0);
    // The reader stopped at the end of the file; the next NEXT finds the new line there.
    EXPECT_EQ(read(reader, Qor$FILE_NEXT(reader)), (Read{0, line}));
    EXPECT_EQ(read(reader, Qor$FILE_NEXT(reader)).error, 33);
  }
  setRecord(writer, "four");
  ASSERT_EQ(answer(Qor$FILE_ADD(writer)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_SETf(reader)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_BYTES(reader)), (Answer{0, 23}));
  EXPECT_EQ(read(reader, Qor$FILE_PREV(reader)), (Read{0, "four"}));
  EXPECT_EQ(read(reader, Qor$FILE_GETfl(reader, 6)), (Read{0, "two"}));

  // A rewrite through one handle is what the other reads next.
  setRecord(reader, "TWO");
  ASSERT_EQ(answer(Qor$FILE_PUT(reader)).error, 0);
  EXPECT_EQ(read(writer, Qor$FILE_GETfl(writer, 6)), (Read{0, "TWO"}));
  EXPECT_EQ(answer(Qor$FILE_CLOSE(writer)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_CLOSE(reader)).error, 0);
  EXPECT_EQ(scratch.bytes("shared.txt"), "one\r\nTWO\r\nthree\r\nfour\r\n");
}

// The window of a deny-none open with records of 20 bytes.
constexpr uint32_t kSharedWindow = 512;

TEST(SharedFile, EachRecordTakesOneHostReadAndTheLengthOnlyWhereTheWindowEndsShort) {
  Scratch scratch;
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 150; ++i) {
    lines.push_back("line " + std::to_string(i) + std::string(static_cast<size_t>(i % 11), '.'));
    text += lines.back() + "\r\n";
  }
  const std::string path = scratch.write("long.txt", text);
  Declared file = declare(path);
  HostFile* reader = file.get();
  ASSERT_EQ(answer(Qor$FILE_SHARE(reader, kReadWriteDenyNone)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_SETf(reader)).error, 0);

  host::resetOsCallCounts();
  uint64_t shortWindows = 0;
  size_t start = 0;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    ASSERT_EQ(read(reader, Qor$FILE_NEXT(reader)), (Read{0, line}));
    if (start + kSharedWindow > text.size()) ++shortWindows;
    start += line.size() + 2;
  }
  EXPECT_EQ(read(reader, Qor$FILE_NEXT(reader)).error, 33);
  const host::OsCallCounts counts = host::osCallCounts();
  // One read a record, one for the end, and one more look at the last record's marker (the
  // record that ends the file is read again under the write hold unless it ends with one).
  EXPECT_EQ(counts.read, lines.size() + 2);
  EXPECT_EQ(counts.getLen, shortWindows + 1);
  EXPECT_LT(shortWindows, lines.size() / 4);  // most windows are full
}

// A window read in full stands in for the length: the lines another program added after the
// open are read as lines (a line wider than the record skipped to its marker), and a switch to
// QUICKSCAN, after which reads go by the length, finds the file's end where it is now.
TEST(SharedFile, LinesAddedByAnotherProgramAreReadWholeWithoutTheLengthAsked) {
  Scratch scratch;
  const std::string wide(600, 'x');
  std::string many;
  for (int i = 0; i < 200; ++i) many += "c\r\n";
  struct Case {
    const char* name;
    std::string added;                // after "a\r\n", which the file holds at the open
    std::vector<std::string> shared;  // read before the switch
    std::vector<std::string> quick;   // read after it, up to the end
  };
  const Case cases[] = {
      {"a wide line", wide + "\r\nb\r\nend\r\n", {"a", wide.substr(0, 20), "b", "end"}, {}},
      {"then QUICKSCAN",
       "b\r\n" + many + "end\r\n",
       {"a"},
       [&] {
         std::vector<std::string> lines{"b"};
         lines.insert(lines.end(), 200, "c");
         lines.push_back("end");
         return lines;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.write("grows.txt", "a\r\n");
    Declared readerFile = declare(path);
    HostFile* reader = readerFile.get();
    ASSERT_EQ(answer(Qor$FILE_SHARE(reader, kReadWriteDenyNone)).error, 0);
    ASSERT_EQ(answer(Qor$FILE_SETf(reader)).error, 0);
    scratch.write("grows.txt", "a\r\n" + c.added);
    for (const std::string& line : c.shared) {
      EXPECT_EQ(read(reader, Qor$FILE_NEXT(reader)), (Read{0, line}));
    }
    if (!c.quick.empty()) {
      Qor$FILE_SEND(reader, "QUICKSCAN=ON");
      ASSERT_EQ(Qor$ERRORCODE(), 0);
      popText();
      for (const std::string& line : c.quick) {
        EXPECT_EQ(read(reader, Qor$FILE_NEXT(reader)), (Read{0, line}));
      }
    }
    EXPECT_EQ(read(reader, Qor$FILE_NEXT(reader)).error, 33);
    ASSERT_EQ(answer(Qor$FILE_CLOSE(reader)).error, 0);
  }
}

}  // namespace
