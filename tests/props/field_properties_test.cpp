// Field, memo and key properties, the combined date-time view and the key objects, on
// control blocks built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/os/fault_injection.h"
#include "host/os/os_calls.h"
#include "host/texts.h"
#include "props/date_time_view.h"
#include "props/driver_made.h"
#include "props/field_properties.h"
#include "props/key_objects.h"
#include "props/key_properties.h"
#include "props_fixture.h"

namespace {

// Asks the property getters and setters for values by number and compares the text they answer.
// The field positions, offsets and flag bits set up by hand decide what is expected. Positions
// have two countings: the inner one numbers each field, the outer one folds a four-position
// date-time group into one, and the combined flag asks for the outer view. The return value says
// whether the property was recognised, while text and error carry the outcome, so a recognised
// property can still be empty or fail.
std::string text(const PropertyAnswer& a) {
  return a.text != nullptr ? std::string(a.text, a.length) : std::string();
}

// Four positions of a date-time group starting at 0-based position p (offset o).
std::vector<FieldSpec> dateTimeGroup(uint32_t p, uint32_t o, uint32_t textSize = 8,
                                     uint32_t overField = 0) {
  // overField counts from 1, so p + 1 names the string at 0-based p; a non-zero argument points
  // the group elsewhere to spoil the pattern. For p = 5 and o = 11 the string is field 6, the
  // group lies over field 6, the date is at offset 11 and the time at 15.
  return {{field_type::string, o, textSize, "", "DT"},
          {field_type::group, o, 8, "", "G", 1, 1, overField != 0 ? overField : p + 1, 2},
          {field_type::date, o, 4, "", "D", 1, 1, p + 1},
          {field_type::time, o + 4, 4, "", "T", 1, 1, 0}};
}

// The p given to dateTimeGroup must equal the number of specs joined before it, or its overField
// points at the wrong field.
std::vector<FieldSpec> join(std::initializer_list<std::vector<FieldSpec>> parts) {
  std::vector<FieldSpec> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(DateTimeView, TwoGroupsMapBothWays) {
  BlockFixture fx;
  // 1-4 group, 5 plain, 6-9 group, 10 plain.
  fx.setFields(join({dateTimeGroup(0, 0),
                     {{field_type::string, 8, 3, "", "P5"}},
                     dateTimeGroup(5, 11),
                     {{field_type::string, 19, 3, "", "P10"}}}));
  // Each group lying before a position adds three inner positions: outer 4 has two before it, so 4
  // + 3 + 3 = 10, and outer 3 has one, so 3 + 3 = 6.
  EXPECT_EQ(ToInnerIndex(&fx.block, 4), 10u);
  EXPECT_EQ(ToOuterIndex(&fx.block, 10), 4u);
  EXPECT_EQ(ToInnerIndex(&fx.block, 3), 6u);
  EXPECT_EQ(ToOuterIndex(&fx.block, 6), 3u);
  EXPECT_EQ(ToInnerIndex(&fx.block, 1), 1u);
  EXPECT_EQ(ToInnerIndex(&fx.block, 2), 5u);
  // The table is filled by the conversions above and holds the inner, 1-based first position of
  // each group.
  ASSERT_EQ(+(fx.block.dateTimeStartCount), 2u);
  EXPECT_EQ(+(fx.block.dateTimeStarts[0]), 1u);
  EXPECT_EQ(+(fx.block.dateTimeStarts[1]), 6u);
  // A position inside a group stands for the group.
  EXPECT_EQ(ToOuterIndex(&fx.block, 2), 1u);
  EXPECT_EQ(ToOuterIndex(&fx.block, 9), 3u);
}

TEST(DateTimeView, WithoutGroupsTheTableIsBuiltOnceAndStaysEmpty) {
  BlockFixture fx;
  fx.setFields({{field_type::string, 0, 8, "", "A"}, {field_type::string, 8, 8, "", "B"}});
  EXPECT_EQ(ToInnerIndex(&fx.block, 2), 2u);
  // A non-null table with a count of 0 means "searched, none found". The same pointer after
  // another conversion shows that the search is not repeated.
  uint32_t* table = fx.block.dateTimeStarts;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(+(fx.block.dateTimeStartCount), 0u);
  EXPECT_EQ(ToOuterIndex(&fx.block, 2), 2u);
  EXPECT_EQ(+(fx.block.dateTimeStarts), table);
}

TEST(DateTimeView, NearMissesAreNoGroup) {
  std::vector<FieldSpec> threePositions = dateTimeGroup(0, 0);
  threePositions.pop_back();
  // Each case breaks a single condition of a valid group: the string's size, the field the group
  // lies over, or the time at the end.
  struct Case {
    const char* what;
    std::vector<FieldSpec> fields;
  } cases[] = {
      {"string of 10 bytes", dateTimeGroup(0, 0, 10)},
      {"group not over the string", dateTimeGroup(0, 0, 8, 3)},
      {"only three positions", threePositions},
  };
  for (auto& c : cases) {
    BlockFixture fx;
    fx.setFields(c.fields);
    EXPECT_FALSE(IsDateTimeGroup(&fx.block, 0)) << c.what;
  }
  // The string under the group must not itself be overlaid. The untouched group checked last shows
  // that the flag alone caused the refusal.
  BlockFixture fx;
  auto overlaid = dateTimeGroup(0, 0);
  overlaid[0].overlaid = 1;
  fx.setFields(overlaid);
  EXPECT_FALSE(IsDateTimeGroup(&fx.block, 0)) << "overlaid string";
  fx.setFields(dateTimeGroup(0, 0));
  EXPECT_TRUE(IsDateTimeGroup(&fx.block, 0));
}

TEST(FieldProperties, AnswersByNumber) {
  BlockFixture fx;
  // Fields 1 to 5 are the label, name, packed, array and group cases; 6 to 9 form a date-time
  // group. Field 4 holds 30 bytes in three elements, so its size answers 10; the packed field
  // answers 5 * 2 - 1 = 9 digits.
  fx.setFields(join({{{field_type::string, 0, 10, "EXT", "Label"},
                      {field_type::string, 10, 10, "", "Same"},
                      {field_type::packedDecimal, 20, 5, "", "P"},
                      {field_type::string, 25, 30, "", "Arr", 3},
                      {field_type::group, 55, 8, "", "Grp", 1, 0, 0, 2}},
                     dateTimeGroup(5, 55)}));
  fx.block.fields[2].overField = 2;  // reported as it is
  struct Case {
    int32_t number;
    int32_t n;
    bool combined;
    const char* expected;
  } cases[] = {
      {0x7317, 1, false, "Label"},
      {0x7316, 1, false, "EXT"},
      {0x7316, 2, false, ""},  // the name equals the label
      {0x7cb9, 1, false, "10"},
      {0x7cb9, 3, false, "9"},   // 5 packed bytes hold 9 digits
      {0x7cb9, 4, false, "10"},  // one element of three
      {0x7323, 4, false, "3"},
      {0x7323, 1, false, "0"},
      {0x7312, 5, false, "2"},
      {0x7312, 1, false, "1"},
      {0x7324, 3, false, "2"},
      {0x7c01, 6, true, "System.DateTime"},
      {0x7c01, 6, false, _drv_GetTypeName(field_type::string)},
      {0x7c01, 1, true, _drv_GetTypeName(field_type::string)},
  };
  for (const Case& c : cases) {
    PropertyAnswer a;
    EXPECT_EQ(GetFieldProperty(&fx.block, c.number, c.n, c.combined, &a), 1);
    EXPECT_EQ(text(a), c.expected) << std::hex << c.number << " field " << std::dec << c.n;
  }
  // There are nine fields, so 10 is just past the end and 0 just before the start. 0x7c00 reads a
  // memo's contents but is no field property. Refusals return 0 and leave the answer empty.
  PropertyAnswer none;
  EXPECT_EQ(GetFieldProperty(&fx.block, 0x7317, 10, false, &none), 0);
  EXPECT_EQ(GetFieldProperty(&fx.block, 0x7317, 0, false, &none), 0);
  EXPECT_EQ(GetFieldProperty(&fx.block, 0x7c00, 1, false, &none), 0);
  EXPECT_EQ(none.length, 0u);
}

TEST(FieldProperties, NameOfAFieldWithoutLabelIsTheNameItself) {
  BlockFixture fx;
  fx.setFields({{field_type::string, 0, 4, "N", ""}});
  // An empty label is not enough here: the pointer itself has to be null, so the comparison of
  // name with label meets a missing text.
  _free(fx.block.fields[0].label);
  fx.block.fields[0].label = nullptr;
  PropertyAnswer a;
  GetFieldProperty(&fx.block, 0x7316, 1, false, &a);
  EXPECT_EQ(text(a), "N");
}

class MemoProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    // Flag 0x02 makes the first a memo with an 8-byte buffer, 0x04 the second a BLOB without one.
    // The names are string literals, so freeing them would be an error; the driver may free only
    // copies it made itself.
    memos[0] = Drv_MCB{const_cast<char*>("notes"), const_cast<char*>("Notes"), buffer, 8, 0x02, {}};
    memos[1] =
        Drv_MCB{const_cast<char*>("pic"), const_cast<char*>("Picture"), nullptr, 0, 0x04, {}};
    fx.block.memos = memos;
    fx.block.memoCount = 2;
  }
  std::string get(int32_t number, int32_t index, int32_t* recognised = nullptr) {
    PropertyAnswer a;
    int32_t r = GetMemoProperty(&fx.block, number, index, &a);
    if (recognised != nullptr) *recognised = r;
    return text(a);
  }
  BlockFixture fx;
  // No terminating null: a reader has to take the length from the memo's size of 8.
  char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  Drv_MCB memos[2]{};
};

TEST_F(MemoProperties, MemoAndBlobAnswerTheirOwnKinds) {
  std::string blobReference = std::to_string(reinterpret_cast<intptr_t>(&fx.file)) + ":2";
  // Index -1 is the first memo, -2 the second; the BLOB reference 0x7cc9 takes 2 as well as -2.
  // INT32_MIN has no positive counterpart, so negating it to get a memo number would overflow.
  // Recognised and empty differ: 0x7321 on the BLOB is known but answers "".
  struct Case {
    int32_t number;
    int32_t index;
    bool recognised;
    std::string expected;
  } cases[] = {
      {0x7c01, -1, true, "MEMO"},       {0x7c01, -2, true, "BLOB"},
      {0x7317, -1, true, "Notes"},      {0x7316, -2, true, "pic"},
      {0x7321, -1, true, "1"},          {0x7321, -2, true, ""},
      {0x7cb9, -1, true, "8"},          {0x7cb9, -2, false, ""},
      {0x7cbf, -1, true, "abcdefgh"},   {0x7c00, -1, true, "abcdefgh"},
      {0x7cbf, -2, false, ""},          {0x7cc9, -2, true, blobReference},
      {0x7cc9, 2, true, blobReference}, {0x7cc9, -1, true, ""},
      {0x7c01, 0, false, ""},           {0x7c01, -3, false, ""},
      {0x7c01, INT32_MIN, false, ""},   {0x7353, -1, false, ""},
  };
  for (const Case& c : cases) {
    int32_t recognised = -1;
    EXPECT_EQ(get(c.number, c.index, &recognised), c.expected)
        << std::hex << c.number << " index " << std::dec << c.index;
    EXPECT_EQ(recognised != 0, c.recognised) << std::hex << c.number << " " << std::dec << c.index;
  }
}

TEST_F(MemoProperties, BlobReferenceTakesTheNumberModulo256) {
  // Memo 300 is needed to pass 256: 300 - 256 = 44. The others stay zeroed, since only the one
  // asked for needs its BLOB flag.
  std::vector<Drv_MCB> many(300);
  many[299].memoFlags = 0x04;
  fx.block.memos = many.data();
  fx.block.memoCount = 300;
  EXPECT_EQ(get(0x7cc9, -300), std::to_string(reinterpret_cast<intptr_t>(&fx.file)) + ":44");
}

TEST_F(MemoProperties, ContentsSetFitsTheValueToTheMemo) {
  int32_t error = 0;
  // Three characters are padded with five blanks and ten are cut to eight, so no old text remains
  // and nothing is written past the buffer.
  EXPECT_EQ(SetMemoProperty(&fx.block, 0x7cbf, -1, "xyz", 3, &error), 1);
  EXPECT_EQ(std::string(buffer, 8), "xyz     ");
  EXPECT_EQ(SetMemoProperty(&fx.block, 0x7c00, -1, "0123456789", 10, &error), 1);
  EXPECT_EQ(std::string(buffer, 8), "01234567");
  EXPECT_EQ(SetMemoProperty(&fx.block, 0x7cbf, -2, "xyz", 3, &error), 0);
  EXPECT_EQ(SetMemoProperty(&fx.block, 0x7cb9, -1, "5", 1, &error), 0);
  EXPECT_EQ(SetMemoProperty(&fx.block, 0x7316, 0, "x", 1, &error), 0);
}

// Records the blocks freed while it lives (the call table's free is swapped for it).
class FreeRecorder {
 public:
  // The call table holds a plain function pointer, so the lambda cannot capture and reaches the
  // real free and the list through statics. Recorders must therefore not overlap. The real free is
  // stored before the swap because the hook calls it.
  FreeRecorder() : saved_(host::osCalls().free) {
    original = saved_;
    freed().clear();
    host::osCalls().free = [](void* block) {
      freed().push_back(block);
      original(block);
    };
  }
  ~FreeRecorder() { host::osCalls().free = saved_; }
  static std::vector<void*>& freed() {
    static std::vector<void*> blocks;
    return blocks;
  }
  // Compares addresses only; the block may already be gone and must not be read.
  bool wasFreed(const void* block) const {
    return std::find(freed().begin(), freed().end(), block) != freed().end();
  }

 private:
  static inline void (*original)(void*) = nullptr;
  void (*saved_)(void*);
};

// A name set on a memo replaces the host's own text without freeing it, and frees each copy
// the driver made before; a refused copy answers 8 and keeps the name.
TEST_F(MemoProperties, NameSetFreesOnlyTheDriversOwnCopies) {
  int32_t error = -1;
  ASSERT_EQ(SetMemoProperty(&fx.block, 0x7316, -1, "one", 3, &error), 1);
  EXPECT_EQ(error, 0);
  char* first = memos[0].name;
  EXPECT_EQ(get(0x7316, -1), "one");
  {
    FreeRecorder recorder;
    ASSERT_EQ(SetMemoProperty(&fx.block, 0x7316, -1, "two", 3, &error), 1);
    EXPECT_TRUE(recorder.wasFreed(first));
  }
  {
    // The first allocation fails, yet the set returns 1: the property was recognised, and the
    // failure shows in error alone.
    host::FaultInjector injector;
    injector.failAllocation(1, true);
    EXPECT_EQ(SetMemoProperty(&fx.block, 0x7316, -1, "three", 5, &error), 1);
  }
  EXPECT_EQ(error, 8);
  EXPECT_EQ(get(0x7316, -1), "two");
  // The test frees the last copy itself, so it is first taken off the driver's record; a true
  // answer confirms that "two" was the driver's copy.
  ASSERT_TRUE(forgetDriverMade(memos[0].name));
  _free(memos[0].name);
}

TEST(FieldProperties, RefusedNameCopyAnswers8AndKeepsTheName) {
  BlockFixture fx;
  fx.setFields({{field_type::string, 0, 4, "OLD", "L"}});
  int32_t error = -1;
  {
    host::FaultInjector injector;
    injector.failAllocation(1, true);
    EXPECT_EQ(SetFieldProperty(&fx.block, 0x7316, 1, "NEW", 3, &error), 1);
  }
  EXPECT_EQ(error, 8);
  EXPECT_STREQ(fx.block.fields[0].name, "OLD");
  EXPECT_EQ(SetFieldProperty(&fx.block, 0x7316, 1, "NEW", 3, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(fx.block.fields[0].name, "NEW");
}

class KeyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.setFields(join({dateTimeGroup(0, 0), {{field_type::string, 8, 4, "", "B"}}}));
    // The first component is field 5, behind the date-time group; the second is field 1, where the
    // group starts. Their second values, 1 and 0, answer "" and "1" for 0x7320.
    components[0] = {&fx.block.fields[4], 1};
    components[1] = {&fx.block.fields[0], 0};
    for (int i = 0; i < 3; ++i) keys[i].file = &fx.block;
    keys[0].components = components;
    keys[0].componentCount = 2;
    keys[0].keyState[0] = 0x20 | 0x04;
    keys[0].name = const_cast<char*>("BYNAME");
    keys[1].keyState[0] = 0x01 | 0x02 | 0x10;
    fx.block.keys = keys;
    fx.block.keyCount = 3;
  }
  // Runs before the fixture's members are destroyed, so the block and its keys still exist while
  // the objects are deleted.
  void TearDown() override { deleteKeyObjects(&fx.block); }
  std::string get(Drv_KCB* key, int32_t number, int32_t index = 0, bool combined = false) {
    PropertyAnswer a;
    // A value the getter would not leave behind, so the check for 0 shows that error was really
    // written.
    a.error = -5;
    GetKeyProperty(key, std::to_string(number).c_str(), index, combined, &a);
    EXPECT_EQ(a.error, 0);
    return text(a);
  }
  BlockFixture fx;
  Drv_KeyComponent components[2]{};
  Drv_KCB keys[3]{};
};

TEST_F(KeyFixture, KeyReferenceMakesAllKeyObjectsOnceAndAnswersTheSameObject) {
  // 0x100 is no real object and must not be followed. It stays in the key but not in the file's
  // array, which lists only objects the driver made.
  keys[2].keyObject = reinterpret_cast<KeyObject*>(0x100);  // the host's own: kept
  PropertyAnswer first, second;
  EXPECT_EQ(GetFieldProperty(&fx.block, 0x7c6b, 1, false, &first), 1);
  std::string reference = text(first);
  ASSERT_NE(+(keys[0].keyObject), nullptr);
  EXPECT_EQ(reference, std::to_string(reinterpret_cast<intptr_t>(keys[0].keyObject)));
  ASSERT_NE(+(keys[1].keyObject), nullptr);
  EXPECT_EQ(+(keys[1].keyObject->key), &keys[1]);
  EXPECT_EQ(+(keys[1].keyObject->file), &fx.file);
  ASSERT_NE(+(fx.file.keyObjects), nullptr);
  EXPECT_EQ(+(fx.file.keyObjects[0]), +(keys[0].keyObject));
  EXPECT_EQ(+(fx.file.keyObjects[2]), nullptr);
  EXPECT_EQ(+(keys[2].keyObject), reinterpret_cast<KeyObject*>(0x100));

  EXPECT_EQ(GetFieldProperty(&fx.block, 0x7c6b, 1, false, &second), 1);
  EXPECT_EQ(text(second), reference);
  PropertyAnswer beyond;
  EXPECT_EQ(GetFieldProperty(&fx.block, 0x7c6b, 4, false, &beyond), 1);
  EXPECT_EQ(beyond.length, 0u);

  // Taken out before the deletion, so that the made-up pointer cannot be followed.
  keys[2].keyObject = nullptr;
  deleteKeyObjects(&fx.block);
  EXPECT_EQ(+(fx.file.keyObjects), nullptr);
  EXPECT_EQ(+(keys[0].keyObject), nullptr);  // no reference to a deleted object is left
}

TEST_F(KeyFixture, AnswersByNumber) {
  KeyObject object{};
  object.file = &fx.file;
  keys[0].keyObject = &object;
  // Position answers (0x731f) show the two countings: component 1 is inner field 5, but outer 2
  // because fields 1 to 4 fold into one. Component indexes run from 1 to 2; 0, -1 and 3 answer
  // empty text.
  struct Case {
    int key;
    int32_t number;
    int32_t index;
    bool combined;
    std::string expected;
  } cases[] = {
      {0, 0x731a, 0, false, "2"},
      {0, 0x731b, 0, false, "1"},
      {1, 0x731b, 0, false, "1"},
      {2, 0x731b, 0, false, ""},
      {1, 0x731c, 0, false, "1"},
      {0, 0x731d, 0, false, "1"},
      {1, 0x731e, 0, false, "1"},
      {0, 0x731e, 0, false, ""},
      {0, 0x7c01, 0, false, "INDEX"},
      {1, 0x7c01, 0, false, "KEY"},
      {0, 0x7316, 0, false, "BYNAME"},
      {0, 0x7326, 0, false, std::to_string(reinterpret_cast<intptr_t>(&fx.file))},
      {0, 0x7320, 1, false, ""},
      {0, 0x7320, 2, false, "1"},
      {0, 0x7320, 0, false, ""},
      {0, 0x7320, 3, false, ""},
      {0, 0x731f, 1, false, "5"},
      {0, 0x731f, 1, true, "2"},
      {0, 0x731f, 2, true, "1"},
      {0, 0x731f, -1, false, ""},
      {0, 0x731f, 3, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get(&keys[c.key], c.number, c.index, c.combined), c.expected)
        << "key " << c.key << " " << std::hex << c.number << " " << std::dec << c.index;
  }
  // A key the host handed over without its control block finds the layout through its
  // key object's file.
  keys[0].file = nullptr;
  EXPECT_EQ(get(&keys[0], 0x731f, 1, true), "2");
  // With neither a control block nor a key object there is no layout to fold by, so the position
  // stays 5 even in the combined view.
  keys[0].keyObject = nullptr;
  EXPECT_EQ(get(&keys[0], 0x731f, 1, true), "5");

  int32_t error = -1;
  // "29462" is 0x7316 in decimal, the name: readable on a key but not settable, so the call
  // returns 0 with error 0 and the name stays.
  EXPECT_EQ(SetKeyProperty(&keys[0], "29462", 0, "x", 1, &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(keys[0].name, "BYNAME");
  PropertyAnswer a;
  EXPECT_EQ(GetKeyProperty(nullptr, "29466", 0, false, &a), 0);
}

}  // namespace
