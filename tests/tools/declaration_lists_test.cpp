// Key and memo lists of a declaration: their syntax, and the descriptors built from a layout
// (component fields at their layout positions).
#include "tools/qorrun/declaration_lists.h"

#include <gtest/gtest.h>

namespace qorrun {
namespace {

// Feeds key and memo texts through parseKey and parseMemo, then turns the parsed specs and a
// parsed layout into host descriptors with buildDeclarationLists. The tests follow that order:
// accepted syntax first, refused syntax next, and finally the built records, where a component
// must point at the right field of the layout. A field name the layout lacks passes the parser and
// is refused only at the build step.
TEST(DeclarationLists, KeysAndMemosParse) {
  KeySpec key;
  std::string error;
  ASSERT_TRUE(parseKey("BYCITY=city_key/0x21:CITY,-NAME", &key, &error)) << error;
  EXPECT_EQ(key.label, "BYCITY");
  EXPECT_EQ(key.name, "city_key");
  EXPECT_EQ(key.flags, 0x21);
  ASSERT_EQ(key.components.size(), 2u);
  EXPECT_EQ(key.components[0].field, "CITY");
  EXPECT_FALSE(key.components[0].descending);
  EXPECT_TRUE(key.components[1].descending);

  MemoSpec memo;
  ASSERT_TRUE(parseMemo("NOTES/2:memo(100)", &memo, &error)) << error;
  EXPECT_EQ(memo.name, "NOTES");
  EXPECT_EQ(memo.flags, 2u);
  EXPECT_EQ(memo.size, 100u);
  EXPECT_FALSE(memo.blob);
  MemoSpec blob;
  ASSERT_TRUE(parseMemo("PIC:blob", &blob, &error)) << error;
  EXPECT_TRUE(blob.blob);
  // The text carries no /FLAGS, so the 0x04 bit comes from the parser itself, which adds it for
  // blob.
  EXPECT_EQ(blob.flags, 0x04u);
}

TEST(DeclarationLists, RefusesMalformedEntries) {
  // "K:A," fails because the trailing comma opens a second, empty component. "K/0x100:A" has a
  // readable number, but 256 does not fit the one flag byte of a key.
  const char* keys[] = {"NOCOLON", "K:", "K:A,", "K:-", "K/x:A", "K/0x100:A", "K=:A", "K-1:A"};
  for (const char* text : keys) {
    KeySpec key;
    std::string error;
    EXPECT_FALSE(parseKey(text, &key, &error)) << text;
    EXPECT_NE(error, "") << text;
  }
  const char* memos[] = {"M:memo", "M:memo()", "M:memo(0)", "M:memo(x)", "M:clob", "M"};
  for (const char* text : memos) {
    MemoSpec memo;
    std::string error;
    EXPECT_FALSE(parseMemo(text, &memo, &error)) << text;
  }
}

TEST(DeclarationLists, ComponentsPointAtTheirLayoutPositions) {
  LayoutSpec layout;
  std::string error;
  ASSERT_TRUE(
      parseLayout("NAME:string(10) ADDR:group{CITY:string(5)} ZIP:string(4)", &layout, &error));
  KeySpec key;
  ASSERT_TRUE(parseKey("K:CITY,-ZIP", &key, &error));
  MemoSpec memo;
  ASSERT_TRUE(parseMemo("M:memo(8)", &memo, &error));
  DeclarationLists lists;
  ASSERT_TRUE(buildDeclarationLists(layout, {key}, {memo}, &lists, &error)) << error;
  ASSERT_EQ(lists.keys.size(), 1u);
  // The records are packed: their fields are read into locals, never bound by reference.
  const Drv_KCB& kcb = lists.keys[0];
  EXPECT_STREQ(kcb.label, "K");
  const uint32_t componentCount = kcb.componentCount;
  ASSERT_EQ(componentCount, 2u);
  // Positions are 0-based: NAME 0, ADDR 1, CITY 2, ZIP 3.
  const uint32_t cityPosition = kcb.components[0].field->position;
  const uint32_t cityOffset = kcb.components[0].field->offset;
  const int32_t cityDirection = kcb.components[0].direction;
  const uint32_t zipPosition = kcb.components[1].field->position;
  const int32_t zipDirection = kcb.components[1].direction;
  EXPECT_EQ(cityPosition, 2u);
  // NAME takes bytes 0 to 9, so the group ADDR and its first member CITY both start at 10.
  EXPECT_EQ(cityOffset, 10u);
  EXPECT_EQ(cityDirection, 1);
  EXPECT_EQ(zipPosition, 3u);
  EXPECT_EQ(zipDirection, -1);
  ASSERT_EQ(lists.memos.size(), 1u);
  const uint32_t memoSize = lists.memos[0].size;
  EXPECT_EQ(memoSize, 8u);
  // A memo buffer starts as blanks. The length is given explicitly so that exactly the 8 bytes of
  // memo(8) are compared.
  EXPECT_EQ(std::string(lists.memos[0].buffer, 8), "        ");

  KeySpec unknown;
  ASSERT_TRUE(parseKey("K:NOPE", &unknown, &error));
  DeclarationLists refused;
  EXPECT_FALSE(buildDeclarationLists(layout, {unknown}, {}, &refused, &error));
  EXPECT_NE(error.find("no field NOPE"), std::string::npos) << error;
}

}  // namespace
}  // namespace qorrun
