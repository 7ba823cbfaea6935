// Files whose text is kept in the OEM character set (code page 437): the program writes and
// reads ANSI text (code page 1252), the file holds the OEM bytes. Without the attribute every
// byte goes through unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/dictionary/class_desc.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "records_fixture.h"

namespace {

using namespace records_test;

struct Line {
  std::string ansi;
  std::string oem;
};

// Apfel with A umlaut, cafe with e acute, Strasse with sharp s, u umlaut and the pound sign.
const Line kLines[] = {
    {"\xC4pfel", "\x8Epfel"},
    {"caf\xE9", "caf\x82"},
    {"Stra\xDF"
     "e \xFC\xA3",
     "Stra\xE1"
     "e \x81\x9C"},
    {"plain", "plain"},
};

std::string asFile(bool oem) {
  std::string bytes;
  for (const Line& line : kLines) bytes += (oem ? line.oem : line.ansi) + "\r\n";
  return bytes;
}

class OemText : public ::testing::TestWithParam<bool> {};

TEST_P(OemText, WrittenAndReadInTheProgramsCharacterSet) {
  const bool oem = GetParam();
  Scratch scratch;
  Declaration declaration;
  declaration.path = scratch.path("oem.txt");
  declaration.attributeBits = kCreateAllowed | (oem ? kOemText : 0);
  Declared file = declare(declaration);
  HostFile* f = file.get();
  ASSERT_EQ(answer(Qor$FILE_CREATE(f)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
  for (const Line& line : kLines) {
    setRecord(f, line.ansi);
    EXPECT_EQ(answer(Qor$FILE_ADD(f)).error, 0);
    EXPECT_EQ(record(f), line.ansi) << "the program's record keeps its text";
  }
  ASSERT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
  EXPECT_EQ(scratch.bytes("oem.txt"), asFile(oem));

  // Reading back, forwards and by pointer, a file written by this driver or by anyone else.
  scratch.write("oem.txt", asFile(oem));
  ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_SETf(f)).error, 0);
  for (const Line& line : kLines) EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, line.ansi}));
  EXPECT_EQ(read(f, Qor$FILE_GETfl(f, 1)), (Read{0, kLines[0].ansi}));
  // A rewrite of the record read leaves the file's bytes as they were.
  ASSERT_EQ(answer(Qor$FILE_PUT(f)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
  EXPECT_EQ(scratch.bytes("oem.txt"), asFile(oem));
}

// The usual read trusts what the binding set (the attribute, the record's memory and width):
// a re-binding that changes one of them reaches the very next read. A record narrower than the
// glance's 16-byte steps is read by the general scan.
TEST(OemTextRebinding, EachRebindingReachesTheNextRead) {
  Scratch scratch;
  std::string bytes;
  for (int i = 0; i < 5; ++i) bytes += kLines[2].oem + "0123456789\r\n";
  scratch.write("rebind.txt", bytes);
  Declaration declaration;
  declaration.path = scratch.path("rebind.txt");
  declaration.recordLength = 30;
  Declared file = declare(declaration);
  HostFile* f = file.get();
  ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_SETf(f)).error, 0);
  const std::string oem = kLines[2].oem + "0123456789";
  const std::string ansi = kLines[2].ansi + "0123456789";
  EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, oem}));

  std::vector<char> narrow(10, ' ');
  std::vector<char> wide(24, ' ');
  struct Step {
    uint8_t attributeBits;
    std::vector<char>* buffer;  // null: the declaration's own, 30 bytes
    std::string expected;
  };
  const Step steps[] = {
      {kOemText, nullptr, ansi},
      {0, nullptr, oem},
      {0, &narrow, oem.substr(0, 10)},
      {kOemText, &wide, ansi},
  };
  char* const own = f->hostRecordBuffer;
  const RecordLayout* const ownLayout = f->recordLayout;
  std::vector<std::shared_ptr<const RecordLayout>> layouts;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expected);
    f->attributeBits = static_cast<uint8_t>(kCreateAllowed | step.attributeBits);
    f->hostRecordBuffer = step.buffer ? step.buffer->data() : own;
    f->hostRecordLength = step.buffer ? static_cast<uint32_t>(step.buffer->size()) : 30;
    LayoutBuilder builder;
    builder.string("LINE", f->hostRecordLength);
    layouts.push_back(builder.build());
    f->recordLayout = layouts.back().get();
    f->controlBlock->rebindRequested = 1;
    EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, step.expected}));
  }
  ASSERT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
  f->hostRecordBuffer = own;
  f->hostRecordLength = 30;
  f->recordLayout = ownLayout;
}

INSTANTIATE_TEST_SUITE_P(Attribute, OemText, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Oem" : "Ansi"; });

}  // namespace
