// Qor$CLEAR: filling a record by its layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/texts.h"
#include "layout_fixture.h"

namespace {

using test_layout::field;
using test_layout::group;
using test_layout::Layout;

// 0..3 STRING, 4..7 LONG, 8..9 gap (no field), 10..15 group of a CSTRING 10..12 and a SHORT
// array 13..14 (2 x 1 byte, to keep the arithmetic visible), 15 gap, 16..19 PSTRING.
const Layout& recordLayout() {
  static const Layout layout(20, {field(field_type::string, 0, 4), field(0x06, 4, 4),
                                  group(10, 6, 2), field(field_type::cstring, 10, 3),
                                  field(0x02, 13, 1, {2}), field(field_type::pstring, 16, 4)});
  return layout;
}

std::string cleared(int32_t fill) {
  char record[21];
  std::memset(record, '#', sizeof record);
  Qor$CLEAR(record, recordLayout().get(), fill);
  return std::string(record, sizeof record);
}

TEST(ClearRecordTest, StringsTakeTheFillNumbersZeroGapsKeepTheirBytes) {
  EXPECT_EQ(cleared(0), std::string("    \0\0\0\0##  \0\0\0#\x03   #", 21));
  EXPECT_EQ(cleared('x'), std::string("xxxx\0\0\0\0##xx\0\0\0#\x03xxx#", 21));
}

TEST(ClearRecordTest, RepeatsTheMembersOfEveryGroupElement) {
  // A group of 3 elements of 2 bytes: a string byte and a numeric byte each.
  const Layout layout(6, {group(0, 2, 2, {3}), field(field_type::string, 0, 1), field(0x01, 1, 1)});
  char record[6];
  std::memset(record, '#', sizeof record);
  Qor$CLEAR(record, layout.get(), 0);
  EXPECT_EQ(std::string(record, 6), std::string(" \0 \0 \0", 6));
}

TEST(ClearRecordTest, NullLayoutFillsNothing) {
  char record[4] = {'a', 'b', 'c', 'd'};
  Qor$CLEAR(record, nullptr, 0);
  EXPECT_EQ(std::string(record, 4), "abcd");
  Qor$CLEAR(nullptr, recordLayout().get(), 0);
}

}  // namespace
