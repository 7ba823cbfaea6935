// The dictionary import with the scripted open-file dialog: what the dialog is shown, how
// its answers are taken, the one-field layout, and the description of a layout in the host's
// dictionary (with its record size limit and the group and overlay bookkeeping).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "design/import.h"
#include "host/dictionary/dictionary.h"
#include "platform/file_dialog.h"
#include "props_fixture.h"

namespace {

using platform::DialogAnswer;

// A folder with one text file in it, removed at the end.
struct TextFileFolder {
  std::string folder;
  std::string file;
  TextFileFolder() {
    char pattern[] = "/tmp/props-import-XXXXXX";
    // mkdtemp fills in the X characters in place, so every object gets a folder of its own and
    // tests do not meet each other's files.
    folder = mkdtemp(pattern);
    file = folder + "/notes.txt";
    FILE* out = std::fopen(file.c_str(), "w");
    std::fputs("first line\r\n", out);
    std::fclose(out);
  }
  ~TextFileFolder() {
    // The file goes first, because rmdir removes only an empty folder.
    unlink(file.c_str());
    rmdir(folder.c_str());
  }
};

DialogAnswer choose(const std::string& path) {
  return DialogAnswer{DialogAnswer::Kind::choose, path, {}, 0};
}
// The extended error selects the code that SelectFile answers; 0 here is treated like a cancel.
DialogAnswer fail(uint32_t extendedError) {
  return DialogAnswer{DialogAnswer::Kind::fail, "", {}, extendedError};
}
DialogAnswer cancel() {
  return DialogAnswer{DialogAnswer::Kind::cancel, "", {}, 0};
}

// Checks the layout every successful import leaves: one 255-byte string field at offset 0 and
// permission to create the file. The first check is fatal because fields[0] may not exist
// otherwise; it ends only this helper, and the calling test goes on.
void expectLineLayout(const Drv_FCB& block) {
  ASSERT_EQ(+(block.fieldCount), 1u);
  const Drv_FLD& line = block.fields[0];
  EXPECT_EQ(+(line.type), field_type::string);
  EXPECT_STREQ(line.name, "Line");
  EXPECT_EQ(+(line.size), 255u);
  EXPECT_EQ(+(line.offset), 0u);
  EXPECT_EQ(+(line.label), nullptr);
  EXPECT_EQ(+(line.picture), nullptr);
  EXPECT_NE(+(block.attributes & attribute::createAllowed), 0);
}

// Runs in a child process of its own, because the last choice is remembered for the whole
// process: answers 0 when every check held.
int firstAndSecondImport() {
  TextFileFolder files;
  platform::useScriptedFileDialog();
  platform::setActiveWindow(reinterpret_cast<HWND>(0x77));
  // Answers are used up in the order they are queued: the first import gets the path, the second
  // the cancel.
  platform::queueDialogAnswer(choose(files.file));
  platform::queueDialogAnswer(cancel());
  BlockFixture first;
  int failures = 0;
  // Assertions that fail in a child process do not reach the parent test, so failures are printed
  // to stderr and counted, and the exit code carries the result. A failed check does not stop the
  // function.
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      ++failures;
    }
  };
  check(ImportTextFile(&first.block) == 0, "first import succeeds");
  check(first.block.fileName != nullptr && files.file == first.block.fileName,
        "fileName is the chosen path");
  check(first.block.fieldCount == 1, "one field");
  // A second, untouched block shows that a cancel leaves the name null and adds no field, while
  // the remembered folder belongs to the process and not to the block.
  BlockFixture second;
  check(ImportTextFile(&second.block) == 37, "a cancel answers 37");
  check(second.block.fileName == nullptr && second.block.fieldCount == 0,
        "a cancel changes nothing");
  auto requests = platform::dialogRequests();
  check(requests.size() == 2, "two dialogs");
  // The count is tested again because check only records a failure, and the indexing below needs
  // both requests.
  if (requests.size() == 2) {
    const platform::DialogRequest& r = requests[0];
    check(r.nameField == "*.TXT;*.DOC", "the name field shows the first patterns");
    check(r.initialDir.empty(), "no initial folder at first");
    check(r.title == "Open ASCII File", "title");
    check(r.defaultExtension == "TXT", "default extension");
    // The filter is a flat list of pairs, a description followed by its patterns. The name field
    // above shows the patterns of the first pair.
    check(r.filter == std::vector<std::string>{"Text Files (*.txt,*.doc)", "*.TXT;*.DOC",
                                               "All Files (*.*)", "*.*"},
          "filter items");
    check(r.filterIndex == 1 && r.nameBufferSize == 260, "filter index and buffer size");
    // The second group of bits is present only when long file names are enabled;
    // RecordSizeAndOptionsFollowThePlatform turns them off and expects 0x1580c alone.
    check(r.flags == (0x1580cu | 0x280000u), "options with long names");
    check(r.structSize == 88, "the newer record");
    check(r.owner == reinterpret_cast<HWND>(0x77), "owned by the active window");
    check(requests[1].initialDir == files.folder, "the next import opens in the chosen folder");
    check(requests[1].nameField == "*.TXT;*.DOC", "the name field again shows the patterns");
  }
  platform::setActiveWindow(nullptr);
  return failures == 0 ? 0 : 1;
}

TEST(Import, FirstImportShowsThePatternsAndTheNextOpensInTheChosenFolder) {
  // The threadsafe style starts the test program anew for the child instead of only forking it, so
  // a folder remembered by an earlier test in this process cannot show up as the initial folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(firstAndSecondImport()), ::testing::ExitedWithCode(0), "");
}

TEST(Import, ChosenFileGetsTheOneFieldLayoutWithoutReadingIt) {
  TextFileFolder files;
  platform::useScriptedFileDialog();
  platform::queueDialogAnswer(choose(files.file));
  BlockFixture fx;
  // Two fields are in place beforehand, so the check for exactly one shows that the import
  // replaces a layout and does not add to it.
  fx.setFields({{field_type::string, 0, 10, "", "A"}, {field_type::string, 10, 10, "", "B"}});
  ASSERT_EQ(ImportTextFile(&fx.block), 0);
  EXPECT_STREQ(fx.block.fileName, files.file.c_str());
  expectLineLayout(fx.block);
}

TEST(Import, GivenFileNameSkipsTheDialogAndOnlyTheNameIsChecked) {
  platform::useScriptedFileDialog();
  BlockFixture fx;
  // A name already in the block is taken as the choice. The folder does not exist and the import
  // still succeeds, so the file need not be there.
  fx.block.fileName = _strdup_host("/no/such/folder/data");  // not read, only checked
  EXPECT_EQ(ImportTextFile(&fx.block), 0);
  expectLineLayout(fx.block);
  EXPECT_TRUE(platform::dialogRequests().empty());

  BlockFixture refused;
  // This path has 305 characters and is refused with 45 before the block changes: no field is made
  // and the attributes stay 0.
  refused.block.fileName = _strdup_host(("/tmp/" + std::string(300, 'n')).c_str());
  EXPECT_EQ(ImportTextFile(&refused.block), 45);
  EXPECT_EQ(+(refused.block.fieldCount), 0u);
  EXPECT_EQ(+(refused.block.attributes), 0);
}

TEST(Import, EmptyChosenPathChangesNothing) {
  platform::useScriptedFileDialog();
  platform::queueDialogAnswer(choose(""));
  BlockFixture fx;
  // The answer is 0 although nothing was imported, unlike the 37 of a cancel, so a caller cannot
  // conclude from 0 alone that a layout exists.
  EXPECT_EQ(ImportTextFile(&fx.block), 0);
  EXPECT_EQ(+(fx.block.fileName), nullptr);
  EXPECT_EQ(+(fx.block.fieldCount), 0u);
}

TEST(Import, AnEmptyFileNameIsNoNameAndTheDialogChooses) {
  TextFileFolder files;
  platform::useScriptedFileDialog();
  platform::queueDialogAnswer(choose(files.file));
  BlockFixture fx;
  // The empty text is a heap copy like a real name, since the import replaces it with the chosen
  // path.
  fx.block.fileName = _strdup_host("");
  EXPECT_EQ(ImportTextFile(&fx.block), 0);
  EXPECT_STREQ(fx.block.fileName, files.file.c_str());
  EXPECT_EQ(platform::dialogRequests().size(), 1u);
}

TEST(Import, DialogFailuresMapToCodesAndEmptyTheNameBuffer) {
  // Extended error 0 means the user cancelled and gives 37. Shortage of memory or buffer, and a
  // failed start of the dialog, give 8, a bad file name gives 45, and the last two rows show other
  // codes ending as 81.
  struct Case {
    uint32_t extended;
    int32_t code;
  } cases[] = {{0, 37},
               {FNERR_BUFFERTOOSMALL, 8},
               {CDERR_MEMALLOCFAILURE, 8},
               {CDERR_INITIALIZATION, 8},
               {FNERR_SUBCLASSFAILURE, 8},
               {FNERR_INVALIDFILENAME, 45},
               {0x3004, 81},
               {CDERR_STRUCTSIZE, 81}};
  for (const Case& c : cases) {
    platform::useScriptedFileDialog();
    platform::queueDialogAnswer(fail(c.extended));
    // The buffer starts with an earlier path so that the clearing can be seen. All 260 bytes are
    // compared, because a null in the first byte alone would leave the rest of the old name
    // behind.
    char name[260] = "/tmp/earlier.txt";
    FileSelectRequest request{"t", name, sizeof name, "TXT", nullptr};
    EXPECT_EQ(SelectFile(&request), c.code) << std::hex << c.extended;
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, '\0'));
  }
}

TEST(Import, PathLongerThanTheNameBufferFailsAsTooSmall) {
  platform::useScriptedFileDialog();
  // The path has 301 characters for a buffer of 260. It is not cut short: the call answers 8 and
  // leaves the name empty.
  platform::queueDialogAnswer(choose("/" + std::string(300, 'x')));
  char name[260] = {};
  FileSelectRequest request{"t", name, sizeof name, "TXT", nullptr};
  EXPECT_EQ(SelectFile(&request), 8);
  EXPECT_EQ(name[0], '\0');
}

TEST(Import, WithoutNameBufferTheSelectionAnswers8) {
  // The size claims 260 bytes, but without a buffer there is nowhere to put the path, so the
  // request fails with the same code as a lack of memory.
  FileSelectRequest request{"t", nullptr, 260, "TXT", nullptr};
  EXPECT_EQ(SelectFile(&request), 8);
}

TEST(Import, RecordSizeAndOptionsFollowThePlatform) {
  platform::useScriptedFileDialog();
  platform::setOSVersion(4, 10);
  platform::setLongFileNamesEnabled(false);
  char name[260] = {};
  FileSelectRequest request{"t", name, sizeof name, "TXT", nullptr};
  // No answer is queued, and the scripted dialog then behaves like a cancel. The call is made only
  // for the request it records.
  EXPECT_EQ(OpenFileDialog(&request), 37);
  // The platform settings hold for the whole process, so they are put back before the fatal check
  // below, which could leave the test early.
  platform::setOSVersion(6, 0);
  platform::setLongFileNamesEnabled(true);
  auto requests = platform::dialogRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].structSize, 76u);
  EXPECT_EQ(requests[0].flags, 0x1580cu);
  // Without a filter of its own the request offers all files.
  EXPECT_EQ(requests[0].filter, (std::vector<std::string>{"All Files (*.*)", "*.*"}));
  EXPECT_EQ(requests[0].nameField, "*.*");
}

TEST(Import, MultipleChoiceRemembersTheFolderWithABackslash) {
  platform::useScriptedFileDialog();
  DialogAnswer several = choose("/tmp/several");
  // With several files chosen, the path is the folder and the names follow separately. The import
  // remembers that folder for the next dialog.
  several.more = {"a.txt", "b.txt"};
  platform::queueDialogAnswer(several);
  char name[260] = {};
  FileSelectRequest request{"t", name, sizeof name, "TXT", "Text|*.txt"};
  EXPECT_EQ(SelectFile(&request), 0);
  // The comparison stops at the first null, so it covers only the folder at the start of the
  // buffer.
  EXPECT_STREQ(name, "/tmp/several");

  char next[260] = {};
  FileSelectRequest again{"t", next, sizeof next, "TXT", "Text|*.txt"};
  // Nothing is queued any more, so this cancels; its purpose is to record which folder the second
  // dialog is offered.
  EXPECT_EQ(SelectFile(&again), 37);
  auto requests = platform::dialogRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].initialDir, "/tmp/several");  // cut at the appended backslash
  EXPECT_EQ(requests[1].nameField, "*.txt");
}

class Describe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last dictionary error is kept outside the fixture, so one left by an earlier test has to
    // be cleared first.
    host::clearDictionaryError();
    dictionary = new DictionaryDescription();
    fx.file.dictionaryDescription = dictionary;
  }
  void TearDown() override {
    // The count must be back at the one reference made by new in SetUp. A description that kept
    // its own would show 2 here, and the Release below would not free the object.
    EXPECT_EQ(dictionary->GetUsage(), 1);  // the description's reference was given back
    dictionary->Release();
  }
  BlockFixture fx;
  DictionaryDescription* dictionary = nullptr;
};

TEST_F(Describe, ImportedLayoutWithMemosAndKeys) {
  fx.block.fileName = _strdup_host("/tmp/x.txt");
  // The name is already set, so no dialog opens. The import has to come before the key below,
  // because the key component points at the field the import creates.
  ASSERT_EQ(ImportTextFile(&fx.block), 0);
  // Flag 0x02 makes the first entry a binary memo and 0x04 makes the second a blob. A null label
  // is written as an empty one.
  Drv_MCB memos[2] = {
      {const_cast<char*>("notes"), const_cast<char*>("Notes"), nullptr, 100, 0x02, {}},
      {const_cast<char*>("pic"), nullptr, nullptr, 0, 0x04, {}}};
  fx.block.memos = memos;
  fx.block.memoCount = 2;
  Drv_KeyComponent components[1] = {{&fx.block.fields[0], 0}};
  Drv_KCB key{};
  key.name = const_cast<char*>("BYLINE");
  key.keyState[0] = 0x21;
  key.components = components;
  key.componentCount = 1;
  fx.block.keys = &key;
  fx.block.keyCount = 1;
  ASSERT_EQ(DescribeLayout(&fx.block), 0);
  // The component holds a pointer to a field, but the dictionary gets that field's number, counted
  // from 1.
  EXPECT_EQ(dictionary->describe(),
            "field 1 \"Line\" label \"\" type 0x12 size 255\n"
            "memo 1 \"notes\" label \"Notes\" memo size 100 binary\n"
            "memo 2 \"pic\" label \"\" blob size 0\n"
            "key 1 \"BYLINE\" label \"\" flags 0x21\n"
            "  component 1 field 1 direction0\n");
}

TEST_F(Describe, WithoutDictionaryNothingIsDescribed) {
  // Having no dictionary to write to is a success with nothing done, not an error.
  fx.file.dictionaryDescription = nullptr;
  fx.setFields({{field_type::string, 0, 10, "", "A"}});
  EXPECT_EQ(DescribeLayout(&fx.block), 0);
  fx.file.dictionaryDescription = dictionary;
  EXPECT_EQ(dictionary->Fields().Count(), 0u);
}

TEST_F(Describe, RecordLimitStopsAtTheFieldThatPassesIt) {
  // The total may equal this value but not pass it: the first case adds up to exactly 4194304 and
  // succeeds, the second reaches 4194305 and fails.
  constexpr uint32_t kLimit = 4194304;
  struct Case {
    const char* what;
    std::vector<FieldSpec> fields;
    int32_t error;
    // The field that passes the limit is already entered when the description stops, so "one byte
    // over" counts A and B but not C.
    uint32_t described;  // fields entered before the description stopped
  } cases[] = {
      {"exactly the limit",
       {{field_type::string, 0, kLimit - 10, "", "A"},
        {field_type::string, kLimit - 10, 10, "", "B"}},
       0,
       2},
      {"one byte over",
       {{field_type::string, 0, kLimit - 10, "", "A"},
        {field_type::string, kLimit - 10, 11, "", "B"},
        {field_type::string, kLimit + 1, 1, "", "C"}},
       4,
       2},
      {"a group counts through its members only",
       {{field_type::group, 0, kLimit, "", "G", 1, 0, 0, 2},
        {field_type::string, 0, kLimit / 2, "", "A"},
        {field_type::string, kLimit / 2, kLimit / 2, "", "B"}},
       0,
       3},
      {"every element of an array counts",
       {{field_type::string, 0, 5 * (kLimit / 4), "", "ARR", 5}},
       4,
       1},
      {"an overlay does not count",
       {{field_type::string, 0, kLimit, "", "A"}, {field_type::string, 0, kLimit, "", "OVER"}},
       0,
       2},
  };
  for (const Case& c : cases) {
    host::clearDictionaryError();
    // Every case gets its own dictionary so that the field count starts at zero; it is released at
    // the end of the round.
    DictionaryDescription* fresh = new DictionaryDescription();
    fx.file.dictionaryDescription = fresh;
    fx.setFields(c.fields);
    EXPECT_EQ(DescribeLayout(&fx.block), c.error) << c.what;
    EXPECT_EQ(fresh->Fields().Count(), c.described) << c.what;
    host::DictionaryError reported = host::lastDictionaryError();
    EXPECT_EQ(reported.reported, c.error != 0) << c.what;
    // The failure is reported twice, as the return value and in the dictionary's error record; on
    // success that record must stay untouched.
    if (c.error != 0) {
      EXPECT_EQ(reported.level, 1);
      EXPECT_EQ(reported.error, 4);
      EXPECT_EQ(reported.text, "SIZE");
    }
    fresh->Release();
  }
  // The block still points at the last released dictionary, so the fixture's own one is put back.
  fx.file.dictionaryDescription = dictionary;
}

TEST_F(Describe, ArraysGroupsAndOverlaysAreEntered) {
  // ARR takes 30 bytes in 3 elements and is entered with the element size 10. G starts with a
  // member count of 0, and the description works out 2. OVER covers all 8 bytes of G, so it is
  // entered as an overlay of field 2 and not as a member.
  fx.setFields({{field_type::string, 0, 30, "", "ARR", 3},
                {field_type::group, 30, 8, "", "G", 1, 0, 0, 0},
                {field_type::string, 30, 4, "", "G1"},
                {field_type::string, 34, 4, "", "G2"},
                {field_type::string, 30, 8, "", "OVER", 1, 1, 2}});
  // fields[2] is G1, which the dictionary numbers as field 3.
  fx.block.fields[2].picture = _strdup_host("@s4");
  ASSERT_EQ(DescribeLayout(&fx.block), 0);
  EXPECT_EQ(dictionary->describe(),
            "field 1 \"ARR\" label \"ARR\" type 0x12 size 10 dim 3\n"
            "field 2 \"G\" label \"G\" type 0x16 size 8 members 2\n"
            "field 3 \"G1\" label \"G1\" type 0x12 size 4 picture \"@s4\"\n"
            "field 4 \"G2\" label \"G2\" type 0x12 size 4\n"
            "field 5 \"OVER\" label \"OVER\" type 0x12 size 8 over 2\n");
  EXPECT_EQ(+(fx.block.fields[0].size), 10u);  // the element size from here on
  EXPECT_EQ(+(fx.block.fields[1].memberCount), 2u);
}

TEST(Import, FindOverTargetAndCountGroupMembers) {
  BlockFixture fx;
  fx.setFields({{field_type::string, 0, 5, "", "A"},
                {field_type::string, 20, 5, "", "B"},
                {field_type::string, 5, 5, "", "C"},
                {field_type::string, 20, 5, "", "D"}});
  // The argument is an index from 0, the answer a field number from 1. C lies nearer to D but
  // starts at 5, so B at offset 20 is chosen.
  EXPECT_EQ(FindOverTarget(&fx.block, 3), 2u);  // the same offset as field 2
  EXPECT_EQ(FindOverTarget(&fx.block, 2), 1u);  // field 2 starts beyond it
  // The first field has none before it to lie over, and 0 stands for no target.
  EXPECT_EQ(FindOverTarget(&fx.block, 0), 0u);

  struct Case {
    const char* what;
    std::vector<FieldSpec> fields;
    uint32_t size;
    // A nested group counts itself as well as its members: A, H, H1 and H2 make 4. A field over
    // the last member still belongs to the group, but one that spans all its bytes does not.
    uint32_t members;
  } cases[] = {
      {"two members, then a field after the group",
       {{field_type::group, 0, 20, "", "G"},
        {field_type::string, 0, 10, "", "A"},
        {field_type::string, 10, 10, "", "B"},
        {field_type::string, 20, 5, "", "C"}},
       20,
       2},
      {"a nested group brings its members",
       {{field_type::group, 0, 30, "", "G"},
        {field_type::string, 0, 10, "", "A"},
        {field_type::group, 10, 20, "", "H"},
        {field_type::string, 10, 10, "", "H1"},
        {field_type::string, 20, 10, "", "H2"},
        {field_type::string, 30, 5, "", "C"}},
       30,
       4},
      {"a field over the last member belongs to the group",
       {{field_type::group, 0, 20, "", "G"},
        {field_type::string, 0, 10, "", "A"},
        {field_type::string, 10, 10, "", "B"},
        {field_type::string, 10, 5, "", "OVERB"},
        {field_type::string, 20, 5, "", "C"},
        {field_type::string, 25, 5, "", "D"}},
       20,
       3},
      {"a larger field over the whole group does not",
       {{field_type::group, 0, 20, "", "G"},
        {field_type::string, 0, 10, "", "A"},
        {field_type::string, 10, 10, "", "B"},
        {field_type::string, 0, 20, "", "ALL"},
        {field_type::string, 20, 5, "", "C"}},
       20,
       2},
  };
  for (const Case& c : cases) {
    BlockFixture group;
    group.setFields(c.fields);
    // The group is at index 0 in every case, and its size is passed in separately and not read
    // from the expected values.
    EXPECT_EQ(CountGroupMembers(&group.block, 0, c.size), c.members) << c.what;
  }
}

}  // namespace
