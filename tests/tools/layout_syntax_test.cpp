// The layout syntax: offsets of groups, arrays and overlays, the date-time shorthand, and
// the mistakes it refuses.
#include "tools/qorrun/layout_syntax.h"

#include <gtest/gtest.h>

#include "base/records.h"

namespace qorrun {
namespace {

// Parses layout texts and compares the resulting tree of fields with byte offsets worked out by
// hand. The helper serves the tests whose layout must be accepted, while the last test calls
// parseLayout directly to look at its error text. Offsets count from the start of the whole
// record, also for members inside a group, and fields placed with '@' must leave the running
// offset alone.
LayoutSpec parsed(const std::string& text) {
  LayoutSpec plan;
  std::string error;
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed parse is
  // recorded here and the caller still receives the plan.
  EXPECT_TRUE(parseLayout(text, &plan, &error)) << text << ": " << error;
  return plan;
}

TEST(LayoutSyntax, FieldsFollowEachOtherInsideTheirGroups) {
  const LayoutSpec plan = parsed(
      "NAME=cust_name:string(20,@s20) ADDR:group{STREET:string(30) CITY:string(20)} "
      "LINES:string(10)[3] GRID:decimal(2)[2,3] TAIL:string(1)");
  ASSERT_EQ(plan.fields.size(), 5u);
  EXPECT_EQ(plan.fields[0].externalName, "cust_name");
  EXPECT_EQ(plan.fields[0].picture, "@s20");
  const LayoutItem& address = plan.fields[1];
  EXPECT_EQ(address.type, field_type::group);
  EXPECT_EQ(address.offset, 20u);
  EXPECT_EQ(address.elementSize, 50u);
  ASSERT_EQ(address.members.size(), 2u);
  EXPECT_EQ(address.members[1].offset, 50u);
  // ADDR starts at 20 and holds 30 + 20 bytes, so LINES starts at 70. Its three strings of 10 end
  // at 100, GRID adds 2 * 3 elements of 2 bytes, and TAIL lands on 112.
  EXPECT_EQ(plan.fields[2].offset, 70u);
  EXPECT_EQ(plan.fields[2].size(), 30u);
  EXPECT_EQ(plan.fields[3].type, field_type::packedDecimal);
  EXPECT_EQ(plan.fields[3].size(), 12u);
  EXPECT_EQ(plan.fields[4].offset, 112u);
  EXPECT_EQ(plan.size, 113u);
  // The search also reaches members of groups: CITY is no top-level field, and its offset is 20 +
  // 30 from the start of the record.
  EXPECT_EQ(findField(plan, "CITY")->offset, 50u);
  EXPECT_EQ(findField(plan, "NOPE"), nullptr);
}

TEST(LayoutSyntax, OverlaysAndPlacedFieldsDoNotMoveTheNextField) {
  const LayoutSpec plan = parsed(
      "NAME:string(10) OVER:group@NAME{FIRST:string(4) REST:string(6)} INIT:string(1)@NAME "
      "AFTER:string(5) GAP:string(2)@30 G:group{A:string(3) B:string(1)@A}");
  ASSERT_EQ(plan.fields.size(), 6u);
  EXPECT_EQ(plan.fields[1].offset, 0u);
  EXPECT_EQ(plan.fields[1].elementSize, 10u);
  EXPECT_EQ(plan.fields[1].members[1].offset, 4u);
  EXPECT_EQ(plan.fields[2].offset, 0u);
  // NAME ends at 10. Neither OVER nor INIT, both laid over NAME, moves that point.
  EXPECT_EQ(plan.fields[3].offset, 10u);
  EXPECT_EQ(plan.fields[4].offset, 30u);
  // The group follows AFTER, not the placed GAP; B lies over its sibling A.
  EXPECT_EQ(plan.fields[5].offset, 15u);
  EXPECT_EQ(plan.fields[5].members[1].offset, 15u);
  // A fills bytes 15 to 17 and B shares byte 15, so the overlay adds nothing to the size of the
  // group.
  EXPECT_EQ(plan.fields[5].elementSize, 3u);
  // The size is the furthest end of a field, not the end of the last one: GAP covers 30 and 31,
  // while G already ends at 18.
  EXPECT_EQ(plan.size, 32u);
}

TEST(LayoutSyntax, DateTimeIsAStringWithADateAndTimeGroupOverIt) {
  const LayoutSpec plan = parsed("A:string(2) WHEN:datetime B:string(1)");
  // Three declared fields give four, because datetime adds a group next to its string.
  ASSERT_EQ(plan.fields.size(), 4u);
  const LayoutItem& text = plan.fields[1];
  const LayoutItem& group = plan.fields[2];
  EXPECT_EQ(text.type, field_type::string);
  EXPECT_EQ(text.offset, 2u);
  EXPECT_EQ(text.size(), 8u);
  EXPECT_TRUE(text.members.empty());
  EXPECT_EQ(group.label, "WHEN_GROUP");
  EXPECT_EQ(group.type, field_type::group);
  EXPECT_EQ(group.offset, 2u);
  EXPECT_EQ(group.elementSize, 8u);
  ASSERT_EQ(group.members.size(), 2u);
  EXPECT_EQ(group.members[0].type, field_type::date);
  EXPECT_EQ(group.members[0].offset, 2u);
  EXPECT_EQ(group.members[1].type, field_type::time);
  EXPECT_EQ(group.members[1].offset, 6u);
  // Only the 8 bytes of the string count towards the next offset: 2 + 8 = 10. The group lies over
  // the same bytes.
  EXPECT_EQ(plan.fields[3].offset, 10u);
}

TEST(LayoutSyntax, RefusesMistakes) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "no fields"},
      {"A:float", "unknown type 'float'"},
      {"A:string", "string needs a size"},
      {"A:string(0)", "0 is not a size"},
      {"A:string(5", "')' is missing"},
      {"A string(5)", "':' and a type"},
      {"A:group[2]{B:string(1)}", "arrays of groups"},
      {"A:string(1)[1,1,1,1,1]", "more than four dimensions"},
      {"A:string(1)[2", "']' is missing"},
      {"A:string(1)@B", "'@B' names no earlier field"},
      {"A:group{B:string(1)", "'}' is missing"},
      {"A:group", "needs its fields in { }"},
      {"A:decimal(3,x)", "only string fields have a picture"},
      {"A:string(99999999999)", "too large"},
      {"A:string(2147483647) B:string(1)", "too large"},
      {"A:string(1)x", "unexpected 'x'"},
  };
  // Each message is matched as a part of the error, so wording around it may change without
  // breaking the test.
  for (const Case& c : cases) {
    LayoutSpec plan;
    std::string error;
    EXPECT_FALSE(parseLayout(c.text, &plan, &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
  }
}

}  // namespace
}  // namespace qorrun
