// Operation codes the text driver has no operation for: each answers 80 after the common
// steps, still takes the texts and key slot its code takes, still leaves its one text where
// its code answers with a text, and changes nothing; code 2 answers 1 as its code does on
// any error.
#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/string_stack.h"
#include "records_fixture.h"

namespace {

using namespace records_test;

constexpr int32_t kNotSupported = 80;

struct Unsupported {
  int32_t code;
  int texts;        // string arguments taken from the stack
  bool leavesText;  // answers with a text
  uint64_t result;
};

// Codes 5 to 89 that are key operations get a null key object in their first slot, as the
// host's statements for the file's own order pass it.
const Unsupported kUnsupported[] = {
    {2, 0, false, 1},
    {3, 0, false, 0},
    {5, 1, false, 0},
    {6, 0, false, 0},
    {15, 0, false, 0},
    {17, 0, false, 0},
    {26, 0, false, 0},
    {28, 0, false, 0},
    {33, 0, false, 0},
    {34, 2, false, 0},
    {42, 0, false, 0},
    {44, 0, false, 0},
    {45, 0, false, 0},
    {46, 0, false, 0},
    {47, 0, false, 0},
    {49, 0, false, 0},
    {57, 0, false, 0},
    {62, 0, true, 0},
    {64, 1, false, 0},
    {67, 1, false, 0},
    {78, 2, false, 0},
    {79, 1, true, 0},
    {88, 1, false, 0},
    {89, 1, false, 0},
    {90, 1, false, 0},
    {96, 0, true, 0},
    {97, 1, false, 0},
    // Codes no table names, and codes outside the table's range.
    {0, 0, false, 0},
    {8, 0, false, 0},
    {100, 0, false, 0},
    {127, 0, false, 0},
    {128, 0, false, 0},
    {100000, 0, false, 0},
    {-3, 0, false, 0},
};

TEST(UnsupportedCodes, Answer80AndKeepTheStringStackBalanced) {
  Scratch scratch;
  const std::string bytes = "one\r\ntwo\r\n";
  Declared file = declare(scratch.write("f.txt", bytes));
  HostFile* f = file.get();
  for (const bool open : {false, true}) {
    if (open) {
      ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
    }
    for (const Unsupported& c : kUnsupported) {
      SCOPED_TRACE(testing::Message() << "code " << c.code << (open ? " open" : " closed"));
      ASSERT_EQ(Qor$StackDepth(), 0);
      for (int i = 0; i < c.texts; ++i) pushText("argument");
      setRecord(f, "record");
      Slot slots[4] = {0, 0, 0, 0};
      EXPECT_EQ(answer(Qor$FILE_CALL(f, c.code, slots)), (Answer{kNotSupported, c.result}));
      ASSERT_EQ(Qor$StackDepth(), c.leavesText ? 1 : 0) << "texts left on the stack";
      if (c.leavesText) {
        EXPECT_EQ(popText(), "");
      }
      EXPECT_EQ(record(f), "record");
    }
  }
  // The file is still open where it was, and untouched.
  ASSERT_EQ(answer(Qor$FILE_SETf(f)).error, 0);
  EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, "one"}));
  EXPECT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
  EXPECT_EQ(scratch.bytes("f.txt"), bytes);
}

}  // namespace
