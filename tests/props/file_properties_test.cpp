// File properties on a control block built by hand: the routing by index, every answer
// encoding, the set effects and the log control through the file's trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/registration.h"
#include "host/trace_file.h"
#include "props/file_properties.h"
#include "props_fixture.h"

namespace {

// Exercises GetFileProperty and SetFileProperty directly on a control block filled in memory, so
// no file is opened. The get and set helpers turn a property number into text, make the call and
// copy the outcome into a plain struct that the tests compare. Sets change the shared block in the
// fixture, and later gets or direct looks at its members show the effect. The log tests extend the
// same fixture with a trace object and a temporary file, and read that file back after logging has
// stopped.
struct Answer {
  bool recognised;
  bool empty;  // no text at all
  std::string text;
  int32_t error;
};

// Takes the number as text so that malformed numbers can be passed too. The answer is copied by
// its length into a std::string, which keeps it valid when a later get reuses the buffer; a null
// text becomes an empty string.
Answer get(Drv_FCB* block, const std::string& number, int32_t index = 0, bool combined = false) {
  PropertyAnswer answer;
  int32_t recognised =
      GetFileProperty(block, number.c_str(), index, &Asc$DrvReg, combined, &answer);
  return {recognised != 0, answer.length == 0,
          answer.text != nullptr ? std::string(answer.text, answer.length) : std::string(),
          answer.error};
}

// Renders the number in decimal, the form the property functions parse: 0x7316 goes in as "29462".
Answer get(Drv_FCB* block, int32_t number, int32_t index = 0, bool combined = false) {
  return get(block, std::to_string(number), index, combined);
}

struct SetResult {
  bool recognised;
  int32_t error;
};

// The block goes in by the address of its pointer, because a driver change can end the block
// within the call. The error starts at -7, a value no test expects, so a call that left it
// unwritten would not pass for success.
SetResult set(Drv_FCB** block, int32_t number, const std::string& value, int32_t index = 0) {
  int32_t error = -7;
  int32_t recognised = SetFileProperty(block, std::to_string(number).c_str(), index, &Asc$DrvReg,
                                       static_cast<uint32_t>(value.size()), value.c_str(), &error);
  return {recognised != 0, error};
}

class FileProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    Drv_FCB& b = fx.block;
    b.fileName = _strdup_host("data.txt");
    b.label = _strdup_host("LBL");
    b.owner = _strdup_host("own");
    b.driverString = _strdup_host("/CLIP=on");
    // These three bits are what 0x7313, 0x7cc6 and 0x7318 answer with "1".
    b.attributes = 0x01 | attribute::createAllowed | attribute::oemText;
    // While 0x4000 is set, 0x7307 answers levelActive and 0x7300 uses altOrderKey;
    // LevelAndOrderKeyFollowTheLevelState clears it to see the other side.
    b.stateFlags = 0x0400 | 0x4000;
    b.levelActive = 7;
    b.registration = &Asc$DrvReg;
    // The memo names are literals, unlike the heap copies above, so a test that replaces one has
    // to free the new name itself.
    memos[0] = Drv_MCB{const_cast<char*>("m1"), nullptr, nullptr, 10, 0, {}};
    memos[1] = Drv_MCB{const_cast<char*>("b1"), nullptr, nullptr, 0, 0x04, {}};
    memos[2] = Drv_MCB{const_cast<char*>("m2"), nullptr, nullptr, 5, 0x02, {}};
    b.memos = memos;
    b.memoCount = 3;
    // Each key needs its key object, because the key properties answer the object's address and
    // not that of the descriptor.
    keys[0].keyObject = &keyObjects[0];
    keys[1].keyObject = &keyObjects[1];
    b.keys = keys;
    b.keyCount = 2;
    fx.setFields({{field_type::string, 0, 10, "", "A"}, {field_type::string, 10, 20, "", "B"}});
  }

  BlockFixture fx;
  Drv_MCB memos[3]{};
  Drv_KCB keys[2]{};
  KeyObject keyObjects[2]{};
};

TEST_F(FileProperties, GetAnswersEveryFileRowInItsEncoding) {
  struct Case {
    int32_t number;
    // Index 0 means the file, a negative index a memo and a positive one a field, both counted
    // from one: -1 is "m1", 2 is "B", and 3 finds nothing among two fields. For 0x7348 and 0x7349
    // the index is instead the operation or type code asked about, so 0x12, the string type,
    // answers "1".
    int32_t index;
    const char* expected;
  } cases[] = {
      {0x7316, 0, "data.txt"}, {0x7317, 0, "LBL"},   {0x7315, 0, "own"},
      {0x7314, 0, "/CLIP=on"}, {0x730d, 0, "ASCII"}, {0x730e, 0, ""},
      {0x7344, 0, ""},         {0x730f, 0, "2"},     {0x7312, 0, "2"},
      {0x7310, 0, "1"},        {0x7311, 0, "2"},     {0x7313, 0, "1"},
      {0x7cc6, 0, "1"},        {0x7319, 0, ""},      {0x7c95, 0, ""},
      {0x7318, 0, "1"},        {0x7304, 0, "1"},     {0x7305, 0, ""},
      {0x7306, 0, "1"},        {0x7307, 0, "7"},     {0x7346, 0, ""},
      {0x7348, 0x48, "1"},     {0x7348, 0x49, ""},   {0x7348, 102, "1"},
      {0x7349, 0x12, "1"},     {0x7349, 0x16, "1"},  {0x7349, 0x13, ""},
      {0x7349, 38, ""},  // an operation code is no type code
      {0x7316, -1, "m1"},      {0x7317, 2, "B"},     {0x7316, 3, ""},
  };
  for (const Case& c : cases) {
    Answer a = get(&fx.block, c.number, c.index);
    EXPECT_EQ(a.text, c.expected) << std::hex << c.number << " index " << c.index;
    // An empty answer is still a success, also for an index past the last field.
    EXPECT_EQ(a.error, 0);
  }
}

TEST_F(FileProperties, FlagsAnswerOneOrNothingNeverZero) {
  // In the fixture 0x7313 is on and the other four are off, so both permitted answers occur.
  for (int32_t number : {0x7313, 0x7319, 0x7c95, 0x7305, 0x730e}) {
    Answer a = get(&fx.block, number);
    EXPECT_TRUE(a.text == "1" || a.empty) << std::hex << number;
    EXPECT_NE(a.text, "0");
  }
}

// Leading blanks, a plus sign and trailing letters do not matter, so "29462xyz" is still 0x7316.
// Text without digits, a negative number or one too large for the range is not recognised, yet the
// error stays 0.
TEST_F(FileProperties, NumberTextFollowsTheAtoiRules) {
  struct Case {
    const char* number;
    const char* expected;
    bool recognised;
  } cases[] = {
      {"29462", "data.txt", true},  {"  29462", "data.txt", true},
      {"+29462", "data.txt", true}, {"29462xyz", "data.txt", true},
      {"abc", "", false},           {"", "", false},
      {"-29462", "", false},        {"99999999999999999999", "", false},
  };
  for (const Case& c : cases) {
    Answer a = get(&fx.block, std::string(c.number));
    EXPECT_EQ(a.text, c.expected) << '"' << c.number << '"';
    EXPECT_EQ(a.recognised, c.recognised) << '"' << c.number << '"';
    EXPECT_EQ(a.error, 0);
  }
}

// Fields count from 1, so index 0 finds none, whereas 0x7316 at index 0 answers the file's name.
TEST_F(FileProperties, ContentsNumberAtIndexZeroGoesToTheFieldsWhichHaveNoFieldZero) {
  Answer a = get(&fx.block, 0x7cbf, 0);
  EXPECT_FALSE(a.recognised);
  EXPECT_TRUE(a.empty);
}

TEST_F(FileProperties, LevelAndOrderKeyFollowTheLevelState) {
  Drv_KCB alternative{};
  KeyObject alternativeObject{};
  alternative.keyObject = &alternativeObject;
  fx.block.altOrderKey = &alternative;
  fx.block.orderKey = &keys[0];
  EXPECT_EQ(get(&fx.block, 0x7300).text,
            std::to_string(reinterpret_cast<intptr_t>(&alternativeObject)));
  // Without the bit the same get switches to orderKey, and 0x7307 answers "0" although levelActive
  // still holds 7.
  fx.block.stateFlags &= ~0x4000u;
  EXPECT_EQ(get(&fx.block, 0x7300).text,
            std::to_string(reinterpret_cast<intptr_t>(&keyObjects[0])));
  EXPECT_EQ(get(&fx.block, 0x7307).text, "0");
  fx.block.orderKey = nullptr;
  EXPECT_TRUE(get(&fx.block, 0x7300).empty);
  EXPECT_TRUE(get(&fx.block, 0x7359).empty);
  // 0x7359 follows lastKey, so it answers key 2's object although orderKey is null.
  fx.block.lastKey = &keys[1];
  EXPECT_EQ(get(&fx.block, 0x7359).text,
            std::to_string(reinterpret_cast<intptr_t>(&keyObjects[1])));
}

TEST_F(FileProperties, RecordDescriptionJoinsThreeNumbersWithoutTrailingSeparator) {
  char record[30];
  fx.block.recordBuffer = record;
  fx.block.recordSize = 30;
  // An invented address is enough, because only the pointer's value is rendered: the answer ends
  // in ":30:4660".
  fx.file.recordLayout = reinterpret_cast<const RecordLayout*>(0x1234);
  std::ostringstream expected;
  expected << reinterpret_cast<intptr_t>(record) << ":30:" << 0x1234;
  EXPECT_EQ(get(&fx.block, 0x734b).text, expected.str());
}

TEST_F(FileProperties, FieldCountInTheCombinedViewCountsADateTimeGroupOnce) {
  // DT, the group G over it and its members D and T are one date-time value, so the six fields
  // become A, the group and B.
  fx.setFields({{field_type::string, 0, 4, "", "A"},
                {field_type::string, 4, 8, "", "DT"},
                {field_type::group, 4, 8, "", "G", 1, 1, 2, 2},
                {field_type::date, 4, 4, "", "D", 1, 1, 0},
                {field_type::time, 8, 4, "", "T", 1, 1, 0},
                {field_type::string, 12, 4, "", "B"}});
  EXPECT_EQ(get(&fx.block, 0x7312).text, "6");
  EXPECT_EQ(get(&fx.block, 0x7312, 0, true).text, "3");
}

TEST_F(FileProperties, LevelRequestClampsAndStaysSetOnARepeat) {
  Drv_FCB* block = &fx.block;
  // A nonzero value is clamped to 1 to 100 and stored as 101 minus itself: 250 becomes 100 and
  // stores 1, -5 becomes 1 and stores 100. Zero clears the bit and leaves the level alone, which
  // is why its row still expects the 51 of the row before; the rows depend on their order.
  struct Case {
    const char* value;
    bool bitSet;
    uint16_t level;
  } cases[] = {{"250", true, 1}, {"-5", true, 100}, {"50", true, 51},
               {"0", false, 51}, {"1", true, 100},  {"100", true, 1}};
  for (const Case& c : cases) {
    SetResult r = set(&block, 0x7306, c.value);
    EXPECT_TRUE(r.recognised);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(+((fx.block.stateFlags & 0x8000) != 0), c.bitSet) << c.value;
    // The unary plus makes a plain value of the member, so the macro binds no reference to the
    // member itself.
    EXPECT_EQ(+(fx.block.levelSetting), c.level) << c.value;
  }
}

TEST_F(FileProperties, TextSetsReplaceTheTextAndMarkItChanged) {
  Drv_FCB* block = &fx.block;
  struct Case {
    int32_t number;  // its get answers the text
    uint32_t bit;
  } cases[] = {{0x7316, 1}, {0x7315, 2}, {0x7314, 4}};
  for (const Case& c : cases) {
    // Cleared before each set, so the comparison below shows that exactly one bit was added.
    fx.block.changedTexts = 0;
    SetResult r = set(&block, c.number, "new text");
    EXPECT_TRUE(r.recognised);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(get(&fx.block, c.number).text, "new text") << std::hex << c.number;
    EXPECT_EQ(+(fx.block.changedTexts), c.bit);
  }
  EXPECT_STREQ(fx.block.fileName, "new text");
}

TEST_F(FileProperties, AttributeSetsAndRefusalsAndUnknownNumbers) {
  Drv_FCB* block = &fx.block;
  EXPECT_TRUE(set(&block, 0x7313, "0").recognised);
  EXPECT_EQ(+(fx.block.attributes & 0x01), 0);
  EXPECT_TRUE(set(&block, 0x7318, "0").recognised);
  EXPECT_EQ(+(fx.block.attributes & attribute::oemText), 0);
  set(&block, 0x7318, " 3");
  // " 3" counts as on: the blank is skipped and any nonzero number sets the bit. The next check
  // shows that createAllowed is not disturbed.
  EXPECT_NE(+(fx.block.attributes & attribute::oemText), 0);
  EXPECT_EQ(+(fx.block.attributes & attribute::createAllowed), attribute::createAllowed);

  // A refusal is recognised and carries an error, while an unknown number is unrecognised with
  // error 0.
  SetResult refused = set(&block, 0x7301, "5");
  EXPECT_TRUE(refused.recognised);
  EXPECT_EQ(refused.error, 80);

  SetResult unknown = set(&block, 0x7cc6, "0");  // answered on a get, not settable
  EXPECT_FALSE(unknown.recognised);
  EXPECT_EQ(unknown.error, 0);
  EXPECT_NE(+(fx.block.attributes & attribute::createAllowed), 0);
}

TEST_F(FileProperties, FieldAndMemoSetsAreRoutedByIndex) {
  Drv_FCB* block = &fx.block;
  EXPECT_TRUE(set(&block, 0x7316, "first", -1).recognised);
  EXPECT_STREQ(memos[0].name, "first");
  // The set left a heap copy here; it is freed and the pointer cleared so that nothing keeps the
  // old address.
  _free(memos[0].name);
  memos[0].name = nullptr;
  EXPECT_TRUE(set(&block, 0x7316, "SECOND", 2).recognised);
  EXPECT_STREQ(fx.block.fields[1].name, "SECOND");
  // An index past the last field does not fall back to the file, so fileName keeps its text.
  EXPECT_FALSE(set(&block, 0x7316, "x", 3).recognised);
  EXPECT_STREQ(fx.block.fileName, "data.txt");
}

TEST_F(FileProperties, DriverChangeOnAnOpenFileAnswers52AndKeepsTheBlock) {
  Drv_FCB* block = &fx.block;
  fx.block.stateFlags |= state::open;
  // 0x730d names a driver and 0x734f gives its address as a number; "ASCII" is no address, yet
  // both answer 52, so the open state decides.
  for (int32_t number : {0x730d, 0x734f}) {
    SetResult r = set(&block, number, "ASCII");
    EXPECT_TRUE(r.recognised);
    EXPECT_EQ(r.error, 52);
    EXPECT_EQ(block, &fx.block);
    EXPECT_EQ(+(fx.file.controlBlock), &fx.block);
  }
}

class LogControl : public FileProperties {
 protected:
  void SetUp() override {
    // The base set-up runs first, because the trace is built on the block it fills.
    FileProperties::SetUp();
    trace = new TraceFile("ASCII", &fx.block);
    fx.block.trace = trace;
    char pattern[] = "/tmp/props-log-XXXXXX";
    // mkstemp writes the final name into the pattern, which therefore has to be a writable array.
    // Only the name is needed, so the descriptor is closed at once.
    int fd = mkstemp(pattern);
    close(fd);
    logPath = pattern;
  }
  void TearDown() override {
    // Gives back the reference that new created in SetUp.
    ThreadedCInterface$Release(trace);
    unlink(logPath.c_str());
  }
  std::string logContents() {
    std::ifstream in(logPath);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  TraceFile* trace = nullptr;
  std::string logPath;
};

TEST_F(LogControl, StartMessageAndStopThroughProperties) {
  Drv_FCB* block = &fx.block;
  // A message without a running log is accepted without error and dropped, as the last check
  // confirms.
  EXPECT_EQ(set(&block, 0x7302, "before logging").error, 0);
  EXPECT_TRUE(get(&fx.block, 0x7303).empty);

  EXPECT_EQ(set(&block, 0x7303, logPath).error, 0);
  EXPECT_TRUE(trace->Logging());
  EXPECT_EQ(get(&fx.block, 0x7303).text, logPath);
  EXPECT_EQ(set(&block, 0x7302, "hello from the program").error, 0);

  // An empty path stops the log. The file is read only after this, when no more text can be added.
  EXPECT_EQ(set(&block, 0x7303, "").error, 0);
  EXPECT_FALSE(trace->Logging());
  EXPECT_TRUE(get(&fx.block, 0x7303).empty);

  std::string log = logContents();
  EXPECT_NE(log.find("hello from the program"), std::string::npos) << log;
  EXPECT_EQ(log.find("before logging"), std::string::npos) << log;
}

TEST_F(LogControl, TraceOptionsTakeTheLowByte) {
  Drv_FCB* block = &fx.block;
  struct Case {
    int32_t number;
    // A pointer to member lets one loop check both options.
    uint8_t TraceFile::*option;
  } cases[] = {{0x7329, &TraceFile::traceOptionA}, {0x734e, &TraceFile::traceOptionB}};
  for (const Case& c : cases) {
    // 257 is 0x101, whose low byte is 1; 256 is 0x100, whose low byte is 0, and a zero option
    // answers with no text.
    EXPECT_EQ(set(&block, c.number, "257").error, 0);
    EXPECT_EQ(trace->*c.option, 1);
    EXPECT_EQ(get(&fx.block, c.number).text, "1");
    set(&block, c.number, "256");
    EXPECT_EQ(trace->*c.option, 0);
    EXPECT_TRUE(get(&fx.block, c.number).empty);
  }
}

}  // namespace
