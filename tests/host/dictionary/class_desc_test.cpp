// Record layouts: what LayoutBuilder makes and what ClassDesc reads of it.
#include "host/dictionary/class_desc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// The layout of one customer record:
//   1 NAME (10 bytes, external name CUSTNAME)     offset 0
//   2 CITY (20)                                   offset 10
//   3 ADDR group                                  offset 30, members 4..7
//   4   STREET (15)                               offset 30
//   5   ZIP group                                 offset 45, members 6..7
//   6     CODE (5)                                offset 45
//   7     AREA (3)                                offset 50
//   8 INITIAL (1, picture @s1): overlays NAME     offset 0
//   9 PARTS group overlaying NAME                 offset 0, members 10..11
//  10   FIRST (4)                                 offset 0
//  11   LAST (6)                                  offset 4
//  12 TAGS (2 bytes, dimensions 3 x 2)            offset 53
std::shared_ptr<const RecordLayout> customerLayout() {
  LayoutBuilder builder(std::string("CUSTOMER"));
  builder.string(std::string("NAME"), 10, std::string("CUSTNAME"));
  builder.string("CITY", 20);
  builder.group("ADDR");
  builder.string("STREET", 15);
  builder.group("ZIP");
  builder.string("CODE", 5);
  builder.string("AREA", 3);
  // Closing ZIP fixes its size at 5 + 3 = 8, and closing ADDR then gives 15 + 8 = 23, because a
  // nested group counts towards its parent.
  builder.endGroup();
  builder.endGroup();
  builder.add(field_type::string, "INITIAL", 0, 1, {}, "", "@s1");
  // Placing the group at 0 makes its members count from there, so FIRST lands at 0 and LAST at 4.
  // The overlay does not lengthen the record.
  builder.groupAt("PARTS", 0);
  builder.string("FIRST", 4);
  builder.string("LAST", 6);
  builder.endGroup();
  builder.add(field_type::string, "TAGS", 53, 2, {3, 2});
  return builder.build();  // the builder and its argument texts are gone after this
}

struct Expected {
  uint32_t position;
  uint8_t type;
  const char* label;
  uint32_t offset;
  uint32_t elementSize;
  uint32_t memberCount;
};

TEST(LayoutBuilder, BuildsPositionsOffsetsSizesAndMemberCounts) {
  const auto layout = customerLayout();
  const ClassDesc desc(layout.get(), 0);
  // The record itself takes position 0 and is not counted, so 13 entries answer 12 fields.
  ASSERT_EQ(desc.NFields(), 12u);

  // A member count takes in every level below a group: ADDR has 4, namely STREET, ZIP, CODE and
  // AREA. The element size of TAGS stays 2, but the record makes room for all 3 x 2 elements: 53 +
  // 6 * 2 = 65.
  const Expected expected[] = {
      {0, field_type::group, "CUSTOMER", 0, 65, 12}, {1, field_type::string, "NAME", 0, 10, 0},
      {2, field_type::string, "CITY", 10, 20, 0},    {3, field_type::group, "ADDR", 30, 23, 4},
      {4, field_type::string, "STREET", 30, 15, 0},  {5, field_type::group, "ZIP", 45, 8, 2},
      {6, field_type::string, "CODE", 45, 5, 0},     {7, field_type::string, "AREA", 50, 3, 0},
      {8, field_type::string, "INITIAL", 0, 1, 0},   {9, field_type::group, "PARTS", 0, 10, 2},
      {10, field_type::string, "FIRST", 0, 4, 0},    {11, field_type::string, "LAST", 4, 6, 0},
      {12, field_type::string, "TAGS", 53, 2, 0},
  };
  for (const Expected& e : expected) {
    const LayoutField* field = desc.Field(e.position);
    ASSERT_NE(field, nullptr) << "position " << e.position;
    EXPECT_EQ(field->type, e.type) << "position " << e.position;
    EXPECT_STREQ(field->label, e.label) << "position " << e.position;
    EXPECT_EQ(field->offset, e.offset) << "position " << e.position;
    EXPECT_EQ(field->elementSize, e.elementSize) << "position " << e.position;
    EXPECT_EQ(field->memberCount, e.memberCount) << "position " << e.position;
  }
  // Position 12 is the last one, so 13 is the first that must answer null.
  EXPECT_EQ(desc.Field(13), nullptr);
}

TEST(LayoutBuilder, KeepsExternalNamesPicturesAndDimensions) {
  const auto layout = customerLayout();
  const ClassDesc desc(layout.get(), 0);
  EXPECT_STREQ(desc.Field(1)->externalName, "CUSTNAME");
  // A text that was not given reads as an empty string, never null, so readers can compare it
  // without a check.
  EXPECT_STREQ(desc.Field(2)->externalName, "");
  EXPECT_STREQ(desc.Field(8)->picture, "@s1");
  EXPECT_STREQ(desc.Field(1)->picture, "");
  EXPECT_EQ(desc.Field(1)->dimensionCount, 0u);
  const LayoutField* tags = desc.Field(12);
  ASSERT_EQ(tags->dimensionCount, 2u);
  EXPECT_EQ(tags->dimensions[0], 3u);
  EXPECT_EQ(tags->dimensions[1], 2u);
}

TEST(LayoutBuilder, GapsAreKeptAsDeclaredAndCloseOpenGroupsAtBuild) {
  // No name is given here, so the record gets the label RECORD.
  LayoutBuilder builder;
  builder.string("A", 4);
  builder.add(field_type::string, "B", 10, 2);  // a gap of 6 bytes before B
  builder.string("C", 3);                       // appended after the furthest end
  builder.group("G");
  builder.string("D", 5);  // G is never closed explicitly
  const auto layout = builder.build();
  const ClassDesc desc(layout.get(), 0);
  EXPECT_STREQ(desc.Field(0)->label, "RECORD");
  EXPECT_EQ(desc.Field(2)->offset, 10u);
  // B ends at 10 + 2 = 12, and C starts there; the gap before B is not filled by later fields.
  EXPECT_EQ(desc.Field(3)->offset, 12u);
  EXPECT_EQ(desc.Field(4)->offset, 15u);
  EXPECT_EQ(desc.Field(4)->elementSize, 5u);
  // The build closed G by itself, so D is counted as its member although endGroup was not called.
  EXPECT_EQ(desc.Field(4)->memberCount, 1u);
  // The size runs to the furthest end, gap included: D starts at 15 and takes 5 bytes, which makes
  // 20.
  EXPECT_EQ(desc.Field(0)->elementSize, 20u);
}

TEST(LayoutBuilder, RefusesMisuse) {
  LayoutBuilder builder;
  // Five dimensions are refused. The failed call must leave no field behind, which the count of 1
  // below confirms.
  EXPECT_THROW(builder.add(field_type::string, "X", 0, 1, {1, 2, 3, 4, 5}), std::invalid_argument);
  builder.endGroup();  // nothing open but the record: no effect
  const auto layout = builder.build();
  EXPECT_EQ(layout->count, 1u);
  EXPECT_EQ(layout->fields[0].memberCount, 0u);
  // A builder is spent after one build, so a second build and a late field both throw instead of
  // touching the finished layout.
  EXPECT_THROW(builder.build(), std::logic_error);
  EXPECT_THROW(builder.string("Y", 1), std::logic_error);
}

TEST(ClassDesc, ReadsNothingFromANullOrEmptyLayout) {
  const ClassDesc none(nullptr, 0);
  EXPECT_EQ(none.NFields(), 0u);
  EXPECT_EQ(none.Field(0), nullptr);
  // The layout's count includes the record at position 0, so a count of 0 must still answer 0
  // fields and not one less than none.
  const RecordLayout empty{0, nullptr};
  const ClassDesc emptyDesc(&empty, 0);
  EXPECT_EQ(emptyDesc.NFields(), 0u);
  EXPECT_EQ(emptyDesc.Field(0), nullptr);
}

}  // namespace
