// Host text services: host string copies, upper-casing, the equals sign test and the type
// table.
#include <gtest/gtest.h>

#include <string>

#include "base/records.h"
#include "host/os/memory.h"
#include "host/os/os_calls.h"
#include "host/texts.h"

namespace {

// Runs the text services and the type table against lists of inputs and expected answers.
// _drv_MakeCSTRING returns a copy that the caller releases with _free: -1 copies up to the NUL, -2
// takes the count from the first byte, and zero or more copies that many bytes. A null text or
// another negative length gives no copy.
TEST(MakeCStringTest, FollowsTheHostStringLengths) {
  struct Case {
    const char* text;
    int32_t length;
    const char* expected;  // null: no copy
  };
  const Case cases[] = {
      {"whole text", -1, "whole text"},
      {"\x03"
       "abcdef",
       -2, "abc"},
      {"\x00"
       "abc",
       -2, ""},
      {"abcdef", 4, "abcd"},
      {"abc", 0, ""},
      {"abc", -3, nullptr},
      {"abc", INT32_MIN, nullptr},
      {nullptr, 5, nullptr},
      {nullptr, -1, nullptr},
  };
  for (const Case& c : cases) {
    char* copy = _drv_MakeCSTRING(c.text, c.length);
    if (!c.expected) {
      EXPECT_EQ(copy, nullptr) << c.length;
    } else {
      ASSERT_NE(copy, nullptr) << c.length;
      EXPECT_STREQ(copy, c.expected);
      EXPECT_NE(copy, c.text);
    }
    _free(copy);
  }
}

TEST(MakeCStringTest, KeepsEmbeddedBytesOfAGivenLength) {
  char* copy = _drv_MakeCSTRING("a\0b", 3);
  ASSERT_NE(copy, nullptr);
  // Four bytes are compared, the three given and the added NUL, since a string comparison would
  // stop at the embedded one.
  EXPECT_EQ(std::string(copy, 4), std::string("a\0b\0", 4));
  _free(copy);
}

TEST(MakeCStringTest, RefusedMemoryGivesNull) {
  host::osCalls().malloc = [](size_t) -> void* { return nullptr; };
  char* copy = _drv_MakeCSTRING("abc", -1);
  // Restored before the check so that later allocations through the table work again.
  host::osCalls().malloc = host::realOsCalls().malloc;
  EXPECT_EQ(copy, nullptr);
}

TEST(StrupTest, UpperCasesAsciiLettersOnly) {
  // The backtick and the brace sit just before a and just after z in ASCII, so a range that is off
  // by one would change them. The two bytes above 0x7f must also stay.
  char text[] = "Ab-z09 \xe4\xfc{`";
  _drv_Strup(text);
  EXPECT_STREQ(text, "AB-Z09 \xe4\xfc{`");
  _drv_Strup(nullptr);
}

TEST(HasEqualSignTest, SkipsBlanksAroundTheSign) {
  struct Case {
    const char* text;
    int32_t answer;
    const char* rest;  // where the cursor is left
  };
  // The cursor moves only when a sign is found: "  =\t 10" leaves "10", but " 10" keeps its blank.
  // One sign is taken, so "==2" leaves "=2".
  const Case cases[] = {
      {"=10", 1, "10"}, {"  =\t 10", 1, "10"}, {"\t=", 1, ""},   {" 10", 0, " 10"},
      {"", 0, ""},      {" ;=1", 0, " ;=1"},   {"==2", 1, "=2"},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text;
    EXPECT_EQ(_drv_hasEqualSign(&cursor), c.answer) << '"' << c.text << '"';
    EXPECT_STREQ(cursor, c.rest) << '"' << c.text << '"';
  }
  // Null is accepted at both levels, as the cursor itself and as the pointer to it.
  const char* none = nullptr;
  EXPECT_EQ(_drv_hasEqualSign(&none), 0);
  EXPECT_EQ(_drv_hasEqualSign(nullptr), 0);
}

TEST(TypeTableTest, NamesAndSizes) {
  struct Case {
    uint8_t type;
    const char* name;
    uint32_t size;
  };
  // Size 0 is the answer for types without a fixed size and also for the unknown code 0xee, so 0
  // alone does not tell an unknown type.
  const Case cases[] = {
      {field_type::date, "DATE", 4},
      {field_type::time, "TIME", 4},
      {0x0a, "DECIMAL", 0},
      {0x0b, "PDECIMAL", 0},
      {field_type::string, "STRING", 0},
      {field_type::cstring, "CSTRING", 0},
      {field_type::pstring, "PSTRING", 0},
      {field_type::group, "GROUP", 0},
      {0x01, "BYTE", 1},
      {0x02, "SHORT", 2},
      {0x03, "USHORT", 2},
      {0x06, "LONG", 4},
      {0x07, "ULONG", 4},
      {0x08, "SREAL", 4},
      {0x09, "REAL", 8},
      {0xee, "UNKNOWN", 0},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(_drv_GetTypeName(c.type), c.name) << int(c.type);
    EXPECT_EQ(Qor$TypeSize(c.type), c.size) << int(c.type);
  }
}

}  // namespace
