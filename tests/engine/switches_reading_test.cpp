// The switch check: what it notes for a driver string or a command, and that what it says the
// driver reads is what the driver does when it applies the same text.
#include "engine/switches_reading.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/switches.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

using Notes = std::vector<std::pair<std::string, std::string>>;  // text as written, what

void collect(void* context, const char* text, size_t length, const char* what) {
  static_cast<Notes*>(context)->emplace_back(std::string(text, length), what);
}

Notes driverStringNotes(const std::string& text) {
  Notes notes;
  engine::checkDriverString(text.c_str(), collect, &notes);
  return notes;
}

Notes commandNotes(const std::string& text) {
  Notes notes;
  engine::checkSwitchCommand(text.c_str(), collect, &notes);
  return notes;
}

constexpr const char* kIgnored = ": the driver ignores it";

class SwitchesReadingTest : public EngineTest {
 protected:
  // The settings a driver string leaves on a fresh block, as one comparable text.
  std::string settingsAfter(const std::string& driverString) {
    Block block(dir.file("s.txt"), 10, driverString);
    EXPECT_EQ(engine::applyDriverString(block.get()), 0);
    return block.marker() + "|" + std::to_string(block->tabSize) + "|" +
           std::to_string(block->clip) + "|" + std::to_string(block->engineFlags) + "|" +
           std::to_string(block->bufferSize);
  }
};

TEST_F(SwitchesReadingTest, DriverStringsNoteEverySwitchTheDriverDoesNotReadAsWritten) {
  const struct {
    std::string text;
    Notes notes;
  } cases[] = {
      {"/ENDOFRECORD=1,10 /TAB=4 /clip=off /CTRLZISEOF=ON /QUICKSCAN=on /FILEBUFFERS=4", {}},
      {"/ENDOFRECORD = 2, 13, 10", {}},
      {"/TABS=4", {{"/TABS=4", std::string("names no switch") + kIgnored}}},
      {"/BOGUS=1/",
       {{"/BOGUS=1", std::string("names no switch") + kIgnored},
        {"/", std::string("names no switch") + kIgnored}}},
      {"/QUICKSCAN", {{"/QUICKSCAN", std::string("has no value") + kIgnored}}},
      {"/CLIP=maybe", {{"/CLIP=maybe", std::string("is neither ON nor OFF") + kIgnored}}},
      {"/CTRLZISEOF=maybe", {{"/CTRLZISEOF=maybe", "is read as /CTRLZISEOF=ON"}}},
      {"/TAB=4x", {{"/TAB=4x", "is read as /TAB=4"}}},
      {"/FILEBUFFERS=-1", {{"/FILEBUFFERS=-1", "is read as /FILEBUFFERS=1"}}},
      {"/ENDOFRECORD=2,13", {{"/ENDOFRECORD=2,13", "is read as /ENDOFRECORD=2,13,0"}}},
      {"/ENDOFRECORD=0", {{"/ENDOFRECORD=0", std::string("has a marker of no bytes") + kIgnored}}},
      {"/ENDOFRECORD=9,1",
       {{"/ENDOFRECORD=9,1",
         std::string("asks for 9 marker bytes, more than it can list") + kIgnored}}},
      // A value without a number takes one from the switches after it, as the driver does.
      {"/ENDOFRECORD=banana /TAB=1,10",
       {{"/ENDOFRECORD=banana", "is read as /ENDOFRECORD=1,10"},
        {"/TAB=1,10", "is read as /TAB=1"}}},
      {"/ENDOFRECORD=banana", {{"/ENDOFRECORD=banana", std::string("has no number") + kIgnored}}},
      {"TAB=4 /CLIP=OFF", {{"TAB=4", "comes before the first /: the driver does not read it"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driverStringNotes(c.text), c.notes) << c.text;
  }
}

TEST_F(SwitchesReadingTest, CommandsNoteWhatTheDriverIgnoresButNotAQuery) {
  EXPECT_EQ(commandNotes("TAB"), Notes{});
  EXPECT_EQ(commandNotes("tab=2"), Notes{});
  EXPECT_EQ(commandNotes("TABS=4"), (Notes{{"TABS=4", std::string("names no switch") + kIgnored}}));
  EXPECT_EQ(commandNotes("/TAB=4"), (Notes{{"/TAB=4", std::string("names no switch") + kIgnored}}));
  EXPECT_EQ(commandNotes("clip=of"),
            (Notes{{"clip=of", std::string("is neither ON nor OFF") + kIgnored}}));
  EXPECT_EQ(commandNotes("TAB=+3"), (Notes{{"TAB=+3", "is read as TAB=3"}}));
}

// The check reads with the driver's own functions: a switch it calls ignored changes nothing,
// and one it says is read as X sets what X sets.
TEST_F(SwitchesReadingTest, WhatTheCheckSaysIsWhatTheDriverDoes) {
  const std::string untouched = settingsAfter("");
  for (const std::string text :
       {"/TABS=4", "/QUICKSCAN", "/CLIP=maybe", "/ENDOFRECORD=0", "/ENDOFRECORD=9,1",
        "/ENDOFRECORD=banana", "/CTRLZISEOF=maybe", "/CTRLZISEOF=offf", "/TAB=4x", "/TAB=-7q",
        "/FILEBUFFERS=-1", "/ENDOFRECORD=2,13", "/ENDOFRECORD=3, 13,x,10", "/QUICKSCAN=ONE",
        "/ENDOFRECORD=banana /TAB=1,10"}) {
    const Notes notes = driverStringNotes(text);
    ASSERT_FALSE(notes.empty()) << text;
    const std::string& what = notes[0].second;
    const std::string first = text.substr(0, text.find('/', 1));
    if (what.find("ignores it") != std::string::npos) {
      EXPECT_EQ(settingsAfter(first), untouched) << text;
    } else {
      ASSERT_EQ(what.rfind("is read as ", 0), 0u) << what;
      EXPECT_EQ(settingsAfter(text), settingsAfter(what.substr(11) + text.substr(first.size())))
          << text;
    }
  }
}

}  // namespace
}  // namespace engine_test
