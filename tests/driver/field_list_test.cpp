// The field list built from a declaration's record layout, and the declarations the binding
// refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver_support.h"
#include "host/dictionary/class_desc.h"
#include "host/dictionary/dictionary_errors.h"
#include "host/errors.h"
#include "host/operations.h"

namespace {

using driver_test::Declared;
using Kind = host::DictionaryItemError::Kind;

// One row of the list BuildFieldList should produce. The record itself has no row, so row 0 is the
// first field declared inside it.
struct Entry {
  uint8_t type;
  uint32_t offset;
  // 1 for a field laid over earlier bytes, and also for the members of a group that is laid over a
  // field.
  uint32_t overlaid;
  // One-based place in the list of the field being overlaid, 0 for none. Members of an overlaid
  // group keep 0, since only the group names its target.
  uint32_t overField;
  // Bytes of the whole field: for an array the element size times every dimension, for a group the
  // extent of its members.
  uint32_t size;
  uint32_t memberCount;
  std::string name;
  // False when the declaration gives an external name, which then replaces the label in the list.
  bool nameFromLabel;
};

// A layout and its expected outcome. `error` is what BuildFieldList returns; the fieldError
// members describe the separate dictionary report, which some refusals (75) do not make.
struct FieldCase {
  const char* what;
  std::function<void(LayoutBuilder&)> declare;
  int32_t error;
  std::vector<Entry> entries;  // checked when error is 0
  int32_t fieldError;          // the code reported through _DFSetFielderror, 0 for none
  const char* fieldErrorText;
  // Zero-based, unlike overField: the second field of a record is reported as 1.
  uint32_t fieldErrorPosition;
};

constexpr uint8_t kString = field_type::string;
constexpr uint8_t kGroup = field_type::group;
constexpr uint8_t kDate = field_type::date;

const std::vector<FieldCase>& fieldCases() {
  static const std::vector<FieldCase> cases = {
      {"two strings",
       [](LayoutBuilder& b) {
         b.string("A", 10);
         b.string("B", 20);
       },
       0,
       {{kString, 0, 0, 0, 10, 0, "A", true}, {kString, 10, 0, 0, 20, 0, "B", true}},
       0,
       "",
       0},
      {"date over a string",
       [](LayoutBuilder& b) {
         b.string("A", 10);
         // D starts where A starts, so it overlays list place 1. Its 4 bytes lie inside A's 10 and
         // do not move the end of the record.
         b.add(kDate, "D", 0, 4);
       },
       0,
       {{kString, 0, 0, 0, 10, 0, "A", true}, {kDate, 0, 1, 1, 4, 0, "D", true}},
       0,
       "",
       0},
      {"date over nothing", [](LayoutBuilder& b) { b.add(kDate, "D", 0, 4); }, 2, {}, 2, "", 0},
      {"gap",
       [](LayoutBuilder& b) {
         b.string("A", 4);
         // A ends at 4, so offset 5 neither continues the record nor matches the start of an
         // earlier field. That is answered with 75 and no dictionary report.
         b.add(kString, "B", 5, 4);
       },
       75,
       {},
       0,
       "",
       0},
      {"overlay where no field starts",
       [](LayoutBuilder& b) {
         b.string("A", 10);
         // Offset 5 lies inside A's bytes 0 to 9, but an overlay has to begin exactly where an
         // earlier field begins.
         b.add(kString, "B", 5, 2);
       },
       75,
       {},
       0,
       "",
       0},
      {"group",
       [](LayoutBuilder& b) {
         // The group's row comes before its members and takes its size from them: 3 + 4 = 7, which
         // is also where Z starts.
         b.group("G");
         b.string("X", 3);
         b.string("Y", 4);
         b.endGroup();
         b.string("Z", 1);
       },
       0,
       {{kGroup, 0, 0, 0, 7, 2, "G", true},
        {kString, 0, 0, 0, 3, 0, "X", true},
        {kString, 3, 0, 0, 4, 0, "Y", true},
        {kString, 7, 0, 0, 1, 0, "Z", true}},
       0,
       "",
       0},
      {"group over a field",
       [](LayoutBuilder& b) {
         b.string("A", 8);
         // G covers A's 8 bytes again, so X and Y restart at 0 and 4. B then follows at 8, because
         // an overlay adds nothing to the record's length.
         b.groupAt("G", 0);
         b.string("X", 4);
         b.string("Y", 4);
         b.endGroup();
         b.string("B", 2);
       },
       0,
       {{kString, 0, 0, 0, 8, 0, "A", true},
        {kGroup, 0, 1, 1, 8, 2, "G", true},
        {kString, 0, 1, 0, 4, 0, "X", true},
        {kString, 4, 1, 0, 4, 0, "Y", true},
        {kString, 8, 0, 0, 2, 0, "B", true}},
       0,
       "",
       0},
      {"overlay after a nested group",
       [](LayoutBuilder& b) {
         // Members count as places of their own: G is 1, X is 2 and A is 3, so O must answer 3 and
         // not 2.
         b.group("G");
         b.string("X", 4);
         b.endGroup();
         b.string("A", 4);
         b.add(kString, "O", 4, 4);  // over A (position 3), found by stepping over G's member
       },
       0,
       {{kGroup, 0, 0, 0, 4, 1, "G", true},
        {kString, 0, 0, 0, 4, 0, "X", true},
        {kString, 4, 0, 0, 4, 0, "A", true},
        {kString, 4, 1, 3, 4, 0, "O", true}},
       0,
       "",
       0},
      {"external name",
       [](LayoutBuilder& b) {
         b.string("LABEL", 5, "OUTSIDE");
         b.string("PLAIN", 5);
       },
       0,
       {{kString, 0, 0, 0, 5, 0, "OUTSIDE", false}, {kString, 5, 0, 0, 5, 0, "PLAIN", true}},
       0,
       "",
       0},
      {"dimensions",
       [](LayoutBuilder& b) {
         // Two dimensions are multiplied into one count: 2 * 4 = 8 elements of 3 bytes give a size
         // of 24.
         b.add(kString, "ARR", 0, 3, {2, 4});
       },
       0,
       {{kString, 0, 0, 0, 24, 0, "ARR", true}},
       0,
       "",
       0},
      {"zero dimension", [](LayoutBuilder& b) { b.add(kString, "Z", 0, 5, {0}); }, 4, {}, 4, "", 0},
      {"element above 2^31-1",
       [](LayoutBuilder& b) { b.add(kString, "E", 0, 0x80000000u); },
       4,
       {},
       4,
       "",
       0},
      {"field above 2^31-1",
       [](LayoutBuilder& b) { b.add(kString, "BIG", 0, 0x40000000u, {2}); },
       5,
       {},
       5,
       "DIM",
       0},
      {"record above 2^31-1",
       [](LayoutBuilder& b) {
         // Both fields fit alone, but 0x40000000 + 0x40000000 = 0x80000000 passes the limit at B,
         // hence position 1 and the text "SIZE".
         b.add(kString, "A", 0, 0x40000000u);
         b.add(kString, "B", 0x40000000u, 0x40000000u);
       },
       5,
       {},
       5,
       "SIZE",
       1},
      {"record just at 2^31-1",
       [](LayoutBuilder& b) {
         b.add(kString, "A", 0, 0x40000000u);
         // One byte less than the case before: the sum is 0x7FFFFFFF, the largest record length
         // accepted.
         b.add(kString, "B", 0x40000000u, 0x3FFFFFFFu);
       },
       0,
       {{kString, 0, 0, 0, 0x40000000u, 0, "A", true},
        {kString, 0x40000000u, 0, 0, 0x3FFFFFFFu, 0, "B", true}},
       0,
       "",
       0},
  };
  return cases;
}

// BuildFieldList on a bare control block of a declaration with the given layout.
struct Built {
  HostFile file{};
  Drv_FCB block{};
  int32_t error = 0;
  explicit Built(const RecordLayout* layout) {
    // The block points at the sibling member `file`, so a Built must stay where it was
    // constructed; a copy would point into the old object and free the same list twice.
    file.recordLayout = layout;
    block.hostFile = &file;
    error = BuildFieldList(&block);
  }
  // Runs after refused layouts too, so BuildFieldList has to leave a pointer and count that
  // FreeFieldList can take on every path.
  ~Built() { FreeFieldList(block.fields, block.fieldCount); }
};

TEST(FieldList, LayoutsTable) {
  for (const FieldCase& c : fieldCases()) {
    SCOPED_TRACE(c.what);
    LayoutBuilder builder;
    c.declare(builder);
    // Declared before `built`, so the layout outlives the file that points at it.
    auto layout = builder.build();
    // The report is kept between calls; without clearing it, an earlier case's report would show
    // up in a case that expects none.
    host::clearDictionaryItemError();
    Built built(layout.get());
    EXPECT_EQ(built.error, c.error);
    const host::DictionaryItemError reported = host::lastDictionaryItemError();
    if (c.fieldError) {
      EXPECT_EQ(reported.kind, Kind::field);
      EXPECT_EQ(reported.code, c.fieldError);
      EXPECT_EQ(reported.text, c.fieldErrorText);
      EXPECT_EQ(reported.position, c.fieldErrorPosition);
    } else {
      EXPECT_EQ(reported.kind, Kind::none);
    }
    if (c.error != 0) continue;
    // Must stop the test on a mismatch, since the loop below indexes the built list by the
    // expected count.
    ASSERT_EQ(+built.block.fieldCount, c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(i);
      const Drv_FLD& got = built.block.fields[i];
      const Entry& want = c.entries[i];
      EXPECT_EQ(+got.type, want.type);
      EXPECT_EQ(+got.position, i);
      EXPECT_EQ(+got.offset, want.offset);
      EXPECT_EQ(+got.overlaid, want.overlaid);
      EXPECT_EQ(+got.overField, want.overField);
      EXPECT_EQ(+got.size, want.size);
      EXPECT_EQ(+got.memberCount, want.memberCount);
      EXPECT_STREQ(got.name, want.name.c_str());
      EXPECT_EQ(+got.nameFromLabel, want.nameFromLabel ? 1 : 0);
      if (got.type == kString) {
        // For the 2 by 4 array this is 3 * 8 = 24, which ties the element values to the total
        // checked above.
        EXPECT_EQ(got.elementSize * got.elementCount, +got.size);
      }
    }
  }
}

TEST(FieldList, RecordThatIsNotAGroupIsRefused) {
  // Written by hand to get a shape the table does not cover: entry 0 stands for the record and has
  // to be a group.
  const LayoutField fields[2] = {
      {kString, 0, 10, 0, {}, "REC", "", "", 0},
      {kString, 0, 10, 0, {}, "A", "", "", 0},
  };
  const RecordLayout layout{2, fields};
  Built built(&layout);
  EXPECT_EQ(built.error, 75);
}

// A group whose member count runs past the layout's end is refused, never read beyond it.
TEST(FieldList, MemberCountPastTheEndIsRefused) {
  const LayoutField fields[3] = {
      {kGroup, 0, 10, 0, {}, "REC", "", "", 2},
      {kGroup, 0, 10, 0, {}, "G", "", "", 5},
      {kString, 0, 10, 0, {}, "A", "", "", 0},
  };
  const RecordLayout layout{3, fields};
  Built built(&layout);
  EXPECT_EQ(built.error, 75);
}

// With no layout the build succeeds without touching the block, so the pointer keeps the null it
// was initialised with.
TEST(FieldList, NoLayoutKeepsTheList) {
  Built built(nullptr);
  EXPECT_EQ(built.error, 0);
  EXPECT_EQ(+built.block.fields, nullptr);
}

// A declaration with keys or memos is refused at binding and leaves no block.
TEST(FieldList, KeysAndMemosAreRefused) {
  // The one key object is null, so the refusal must come without reading it; a fault there would
  // be reported as 90 instead of 2.
  KeyObject* keyList[1] = {nullptr};
  Drv_MCB memo{};
  for (Kind kind : {Kind::key, Kind::memo}) {
    Declared file(driver_test::textFile("keys.txt"));
    if (kind == Kind::key) {
      file->hostKeyCount = 1;
      file->keyObjects = keyList;
    } else {
      file->hostMemoCount = 1;
      file->memoHandles = &memo;
    }
    host::clearDictionaryItemError();
    driver_test::call(file.get(), op::FILENAME);
    driver_test::popText();
    EXPECT_EQ(Qor$ERRORCODE(), 2);
    EXPECT_EQ(file.block(), nullptr);
    EXPECT_EQ(host::lastDictionaryItemError().kind, kind);
    EXPECT_EQ(host::lastDictionaryItemError().code, 2);
    // The counts go back to 0 before `file` is destroyed, so its cleanup sees an ordinary
    // declaration.
    file->hostKeyCount = 0;
    file->hostMemoCount = 0;
  }
}

}  // namespace
