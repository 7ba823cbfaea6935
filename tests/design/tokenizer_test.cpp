// The driver string editor: reading driver strings into the builder's fields (with the
// messages the user sees), rebuilding them, and the quoting of text values.
#include "design/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "design/builder.h"
#include "host/os/memory.h"
#include "host/ui/front_end.h"

namespace {

// The builder's six fields; the member initialisers are the switches' defaults.
struct Fields {
  // Unsigned 32 bits: -1 is stored as 4294967295 and is rebuilt as that number.
  uint32_t buffers = 0;
  // 0 is OFF and 1 is ON; 3 means neither was chosen, and the switch is then left out of a rebuilt
  // string.
  uint8_t quickScan = 3;
  uint8_t clip = 1;
  uint8_t ctrlZ = 1;
  // Signed 16 bits, so 65540 is kept as 65540 - 65536 = 4.
  int16_t tab = 8;
  std::string endOfRecord = "";

  // Compares all six fields, so a parse that disturbs a switch the text does not name fails as
  // well.
  bool operator==(const Fields&) const = default;
};

// Found by the test library through the namespace of Fields, so it has to stay beside it. The
// int{} conversions print the one-byte fields as numbers instead of characters.
void PrintTo(const Fields& f, std::ostream* out) {
  *out << "{buffers " << f.buffers << ", quickScan " << int{f.quickScan} << ", clip " << int{f.clip}
       << ", ctrlZ " << int{f.ctrlZ} << ", tab " << f.tab << ", endOfRecord \"" << f.endOfRecord
       << "\"}";
}

// Joins an editor to a builder: DefineBuilderSwitches ties the switches to the builder's fields,
// Parse then writes into those fields and Rebuild reads them back into text. Problems found by
// Parse go to the scripted front end, where messages() collects them.
class EditorTest : public ::testing::Test {
 protected:
  // The order matters: the empty script clears old messages, the builder must exist before its
  // switches are defined, and Init must come before the definitions. The editor is raw zeroed
  // memory, with Init in place of a constructor.
  void SetUp() override {
    host::useScriptedFrontEnd({});
    builder_ = NewAscDrvStrBuilder();
    ASSERT_NE(builder_, nullptr);
    editor_ = static_cast<DrvStrTokenizer*>(_calloc(1, sizeof(DrvStrTokenizer)));
    ASSERT_NE(editor_, nullptr);
    ASSERT_EQ(editor_->Init(), 0);
    ASSERT_EQ(DefineBuilderSwitches(editor_, builder_), 0);
  }

  // Kill comes before _free because no destructor runs for this memory. The editor goes before the
  // builder whose fields it refers to. The pointers are not reset, so a further SetUp must follow
  // before the next use.
  void TearDown() override {
    if (editor_ != nullptr) {
      editor_->Kill();
      _free(editor_);
    }
    if (builder_ != nullptr) builder_->slots->Release(builder_);
  }

  // Parses text from a buffer of exactly its size (so reading past it is caught).
  void parse(const std::string& text, uint32_t size = 0) {
    std::unique_ptr<char[]> buffer(new char[text.size() + 1]);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    // A size of 0 stands for the whole text with its terminator.
    editor_->Parse(buffer.get(), size == 0 ? static_cast<uint32_t>(text.size() + 1) : size);
  }

  Fields fields() const {
    return {builder_->BUFFERS,    builder_->QUICKSCAN, builder_->CLIP,
            builder_->CTRLZISEOF, builder_->TAB,       builder_->ENDOFRECORD};
  }

  static std::vector<std::string> messages() {
    std::vector<std::string> texts;
    for (const host::ShownMessage& message : host::scriptedRecord().messages) {
      EXPECT_EQ(message.caption, "");
      texts.push_back(message.text);
    }
    return texts;
  }

  // Puts 8 guard characters behind the size given to Rebuild and checks that they are still there.
  std::string rebuild(uint32_t size = 512) {
    std::vector<char> buffer(size + 8, '#');
    editor_->Rebuild(buffer.data(), size);
    for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "byte " << i;
    // With size 0 not even a terminator is written, so the buffer cannot be read as a string.
    return size == 0 ? std::string(buffer.data(), 0) : std::string(buffer.data());
  }

  AscDrvStrBuilder* builder_ = nullptr;
  DrvStrTokenizer* editor_ = nullptr;
};

constexpr char kPoor[] = "Poorly formed driver string.  ";

// The expected fields start from the defaults, so a case names just what its text changes. The
// messages are compared in the order shown.
struct ParseCase {
  std::string text;
  Fields expected;
  std::vector<std::string> messages;
};

TEST_F(EditorTest, ParseSetsFieldsAndShowsEveryProblem) {
  const std::string longName(300, 'X');
  const std::string longValue(300, 'v');
  // A value runs up to the next slash, not the next blank, which is why "CLIP=OFF TAB=4" is one
  // bad value. A name ended by a slash has an empty value, while a name at the end of the text has
  // none, and the messages differ. When a switch is repeated the last one counts. The 23 nines are
  // reduced modulo 2^32, giving 4135583743. The long marker is cut twice, to 254 characters by the
  // parser and to 39 by the field.
  const ParseCase cases[] = {
      {"", {}, {}},
      {" \t  ", {}, {}},
      {"/clip=off", {.clip = 0}, {}},
      {"/CLIP=ONLY", {}, {"CLIP has an incorrect value of ONLY.  Value ignored"}},
      {"CLIP=OFF", {.clip = 0}, {}},
      {"/TAB = 4", {.tab = 4}, {}},
      {"/TAB 4", {.tab = 4}, {}},
      {"  /clip  =  off   ", {.clip = 0}, {}},
      {"CLIP=OFF TAB=4", {}, {"CLIP has an incorrect value of OFF TAB=4.  Value ignored"}},
      {"/CLIP/TAB=4", {.tab = 4}, {"CLIP has an incorrect value of .  Value ignored"}},
      {"/TAB=4 /CLIP", {.tab = 4}, {std::string(kPoor) + "CLIP has no value"}},
      {"/Foo=1 /TAB=4", {.tab = 4}, {std::string(kPoor) + "Foo is not a valid switch"}},
      {"/AAA=1/ZZZ=2",
       {},
       {std::string(kPoor) + "AAA is not a valid switch",
        std::string(kPoor) + "ZZZ is not a valid switch"}},
      {"/ TAB=4", {}, {std::string(kPoor) + " is not a valid switch"}},
      {"/", {}, {std::string(kPoor) + " is not a valid switch"}},
      {"/ENDOFRECORD=2,13,10", {.endOfRecord = "2,13,10"}, {}},
      {"/ENDOFRECORD='1,10 '", {.endOfRecord = "1,10 "}, {}},
      {"/endofrecord='it''s'", {.endOfRecord = "it's"}, {}},
      {"/ENDOFRECORD=''", {}, {}},
      {"/FILEBUFFERS=4/QUICKSCAN=ON/ENDOFRECORD=2,13,10/CTRLZISEOF=OFF/CLIP=OFF/TAB=4",
       {4, 1, 0, 0, 4, "2,13,10"},
       {}},
      {"/QUICKSCAN=off /CTRLZISEOF=on", {.quickScan = 0}, {}},
      {"/CLIP=OFF /CLIP=ON", {}, {}},
      {"/QUICKSCAN=YES", {}, {"QUICKSCAN has an incorrect value of YES.  Value ignored"}},
      // Numbers: digits with sign and blanks give their number; other text as atoi; the
      // field keeps the low bits.
      {"/TAB=-1 /FILEBUFFERS=  +12  ", {.buffers = 12, .tab = -1}, {}},
      {"/TAB=65540/FILEBUFFERS=-1", {.buffers = 4294967295u, .tab = 4}, {}},
      {"/TAB=12abc/FILEBUFFERS=abc", {.buffers = 0, .tab = 12}, {}},
      {"/FILEBUFFERS=99999999999999999999999", {.buffers = 4135583743u}, {}},
      // Over-long names and values are cut at 254 characters; the rest is passed over.
      {"/" + longName + "=1/TAB=4",
       {.tab = 4},
       {std::string(kPoor) + std::string(254, 'X') + " is not a valid switch"}},
      {"/ENDOFRECORD=" + longValue + "/TAB=3", {.tab = 3, .endOfRecord = std::string(39, 'v')}, {}},
      {"/CLIP=" + longValue,
       {},
       {"CLIP has an incorrect value of " + std::string(254, 'v') + ".  Value ignored"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE("driver string: " + c.text);
    // Parse changes only the fields its text names, so each case needs a new builder and an empty
    // message record. TearDown has to come first, since SetUp overwrites both pointers.
    TearDown();
    SetUp();
    parse(c.text);
    EXPECT_EQ(fields(), c.expected);
    EXPECT_EQ(messages(), c.messages);
  }
}

TEST_F(EditorTest, ParseStopsAtTheGivenSize) {
  // Size 6 covers exactly "/TAB=4": the value must end there without a slash or terminator, and
  // CLIP must not be seen.
  parse("/TAB=4/CLIP=OFF", 6);
  EXPECT_EQ(fields(), (Fields{.tab = 4}));
  EXPECT_TRUE(messages().empty());
  // A null text is accepted whatever the size and leaves the fields as they were.
  editor_->Parse(nullptr, 100);
  EXPECT_EQ(fields(), (Fields{.tab = 4}));
}

// What counts is the field's value against its default, not whether the text named the switch:
// "/TAB=8" disappears. A bad value after a good one changes nothing, so QUICKSCAN stays OFF.
TEST_F(EditorTest, RebuildWritesOnlyChangedSwitchesInNameOrder) {
  const struct {
    std::string parsed;
    std::string rebuilt;
  } cases[] = {
      {"", ""},
      {"/TAB=8 /CLIP=ON /QUICKSCAN=OFF /QUICKSCAN=garbage", "/QUICKSCAN=OFF "},
      {"/TAB=8 /FILEBUFFERS=0 /ENDOFRECORD=", ""},
      {"/TAB=4 /CLIP=OFF /QUICKSCAN=ON /Foo=1", "/CLIP=OFF /QUICKSCAN=ON /TAB=4 "},
      {"/QUICKSCAN=ON", "/QUICKSCAN=ON "},
      {"/QUICKSCAN=OFF", "/QUICKSCAN=OFF "},
      {"/FILEBUFFERS=4/QUICKSCAN=ON/ENDOFRECORD=2,13,10/CTRLZISEOF=OFF/CLIP=OFF/TAB=-4",
       "/CLIP=OFF /CTRLZISEOF=OFF /ENDOFRECORD=2,13,10 /FILEBUFFERS=4 /QUICKSCAN=ON /TAB=-4 "},
      {"/ENDOFRECORD='1,10 '", "/ENDOFRECORD='1,10 ' "},
      {"/ENDOFRECORD='it''s'", "/ENDOFRECORD='it''s' "},
      {"/FILEBUFFERS=4294967295", "/FILEBUFFERS=4294967295 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("driver string: " + c.parsed);
    TearDown();
    SetUp();
    parse(c.parsed);
    EXPECT_EQ(rebuild(), c.rebuilt);
  }
}

// The full text has 17 characters and needs 18 bytes. Size 17 loses the last blank, size 8 keeps
// seven characters and cuts a switch in two, and size 1 has room for the terminator alone. Rebuild
// cuts without a message, so a caller that wants whole switches has to check the length itself.
TEST_F(EditorTest, RebuildCutsToTheBufferAndKeepsItTerminated) {
  parse("/TAB=4 /CLIP=OFF");
  EXPECT_EQ(rebuild(8), "/CLIP=O");
  EXPECT_EQ(rebuild(17), "/CLIP=OFF /TAB=4");
  EXPECT_EQ(rebuild(18), "/CLIP=OFF /TAB=4 ");
  EXPECT_EQ(rebuild(1), "");
  EXPECT_EQ(rebuild(0), "");  // nothing written at all: the guard bytes show it
}

TEST_F(EditorTest, QuoteAndUnquote) {
  // A blank or an apostrophe calls for quotes, and each apostrophe inside is doubled; a slash or
  // comma does not.
  const struct {
    const char* text;
    const char* quoted;
  } quotes[] = {
      {"abc", "abc"},      {"", ""},           {"a b", "'a b'"},
      {"it's", "'it''s'"}, {"a/b,c", "a/b,c"}, {"'", "''''"},
  };
  for (const auto& q : quotes) EXPECT_STREQ(editor_->Quote(q.text), q.quoted) << q.text;

  // Quotes are removed only as a pair, and the opening and closing ones must be two different
  // characters, so "'" stays as it is. Doubled apostrophes are then halved: "''''" loses its outer
  // pair and the remaining two become one.
  const struct {
    const char* text;
    const char* unquoted;
  } unquotes[] = {
      {"'it''s'", "it's"}, {"''", ""},       {"'a b'", "a b"}, {"'", "'"},    {"'ab''", "ab'"},
      {"abc", "abc"},      {"'abc", "'abc"}, {"abc'", "abc'"}, {"''''", "'"},
  };
  for (const auto& u : unquotes) {
    // An exact-size copy, so that reading beyond the text is caught by the sanitizer build.
    std::unique_ptr<char[]> text(new char[std::strlen(u.text) + 1]);
    std::strcpy(text.get(), u.text);
    EXPECT_STREQ(editor_->Unquote(text.get()), u.unquoted) << u.text;
  }
}

// The results hold at most 2,047 characters. For the apostrophes, one more doubled pair would make
// 2,048, so the text stops at 2,046 and a pair is never split. Text that needs no doubling fills
// all 2,047, quotes included. Unquote adds no quotes and can keep 2,047 of the 3,000 letters.
TEST_F(EditorTest, QuoteAndUnquoteStayInsideTheirWorkArea) {
  const std::string apostrophes(3000, '\'');
  const std::string quoted = editor_->Quote(apostrophes.c_str());
  ASSERT_EQ(quoted.size(), 2046u);  // opening, 1,022 doubled apostrophes, closing
  EXPECT_EQ(quoted, std::string(2046, '\''));
  const std::string words = "x " + std::string(3000, 'y');
  EXPECT_EQ(std::string(editor_->Quote(words.c_str())).size(), 2047u);
  const std::string enclosed = "'" + std::string(3000, 'z') + "'";
  EXPECT_EQ(std::string(editor_->Unquote(enclosed.c_str())), std::string(2047, 'z'));
}

}  // namespace
