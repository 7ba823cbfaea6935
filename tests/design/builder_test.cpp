// The driver string builder through the scripted front end: what the window shows, what its
// edits write back on OK, what Cancel and closing leave, help, and the builder's counting.
#include "design/builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "design/builder_window.h"
#include "host/os/fault_injection.h"
#include "host/ui/front_end.h"
#include "host/ui/message_box.h"

namespace {

using host::ScriptedEvent;
namespace control = builder_control;

// Runs the builder's EditDriverString against a scripted list of user events and compares three
// things with what is expected: the buffer it was given, the value it returns, and the front end's
// record of windows, messages and help. The fixture's edit() loads the script, makes the call and
// checks that the script was followed without problems. That record is shared and starts afresh
// with the next script, so a test has to read it before the next run. Two further tests use a
// builder without any window, for its reference count and its fixed answers.
constexpr uint32_t kSize = 256;

// A caller's buffer: the text, its terminator, then a pattern up to the end, and guard bytes
// after the size given to the builder, so that any byte written outside is seen.
struct Buffer {
  // The builder is told size, while bytes holds 16 more. With "/TAB=8" and a size of 20 there are
  // 36 bytes: 0 to 5 are the text, 6 is the terminator, and the pattern runs from byte 7, an 'h'.
  // The text and its terminator must fit in size + 16, which is not checked here.
  explicit Buffer(const std::string& text, uint32_t size = kSize) : size(size) {
    bytes.assign(size + 16, 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    std::memcpy(bytes.data(), text.c_str(), text.size() + 1);
  }
  // Reads up to the first zero byte, so it says nothing about what follows the terminator; tests
  // that need the rest untouched compare bytes instead.
  std::string text() const { return bytes.data(); }
  std::vector<char> bytes;
  uint32_t size;
};

// One builder serves a whole test. The tests that call edit() in a loop therefore also check that
// nothing from one call reaches the next.
class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_ = NewAscDrvStrBuilder();
    ASSERT_NE(builder_, nullptr);
  }
  // Release answers the references that remain, so 0 shows that the calls in the test left no
  // extra link on the builder.
  void TearDown() override { EXPECT_EQ(builder_->slots->Release(builder_), 0); }

  // The script has to be in place before EditDriverString, because that call returns only when the
  // window is done with. The answer is true for a return value of exactly 1.
  bool edit(Buffer& buffer, std::vector<ScriptedEvent> events) {
    host::useScriptedFrontEnd(std::move(events));
    const uint8_t confirmed =
        builder_->slots->EditDriverString(builder_, buffer.size, buffer.bytes.data());
    // The streamed text is evaluated only when the expectation fails, so front() is not reached on
    // an empty list.
    EXPECT_TRUE(host::scriptedRecord().problems.empty())
        << "first problem: " << host::scriptedRecord().problems.front();
    return confirmed == 1;
  }

  // Gives the single window of the last run. The reference points into the shared record, so it is
  // to be used before the next script is loaded. The static empty snapshot gives the reference
  // something to point to when no window opened, and the test then fails on values instead of
  // crashing.
  static const host::WindowSnapshot& opening() {
    static const host::WindowSnapshot none;
    const auto& openings = host::scriptedRecord().openings;
    EXPECT_EQ(openings.size(), 1u);
    return openings.empty() ? none : openings.front();
  }

  AscDrvStrBuilder* builder_ = nullptr;
};

// OK writes just the switches that differ from their defaults, so an untouched window turns an
// empty string into an empty string.
TEST_F(BuilderTest, EmptyStringOpensWithDefaultsAndOkLeavesItEmpty) {
  Buffer buffer("");
  EXPECT_TRUE(edit(buffer, {ScriptedEvent::press(control::ok)}));
  EXPECT_EQ(buffer.text(), "");
  const host::WindowSnapshot& shown = opening();
  EXPECT_EQ(shown.title, "ASCII Driver String Builder");
  EXPECT_EQ(shown.valueOf("CTRLZISEOF"), "checked");
  EXPECT_EQ(shown.valueOf("CLIP"), "checked");
  // The window knows this value as BUFFERS, while the driver string spells the same switch
  // FILEBUFFERS.
  EXPECT_EQ(shown.valueOf("BUFFERS"), "0");
  EXPECT_EQ(shown.valueOf("TAB"), "8");
  EXPECT_EQ(shown.valueOf("ENDOFRECORD"), "");
  EXPECT_EQ(shown.valueOf("QUICKSCAN"), "Default");
  EXPECT_TRUE(host::scriptedRecord().messages.empty());
}

// The switches come back sorted, in capitals, each followed by a blank. The marker keeps its
// quotes because its value contains a blank, which has to survive the next reading.
TEST_F(BuilderTest, ParsedStringIsShownAndWrittenBackInNameOrder) {
  Buffer buffer("/TAB=4 /QUICKSCAN=ON /ctrlziseof=off /ENDOFRECORD='1,10 '");
  EXPECT_TRUE(edit(buffer, {ScriptedEvent::press(control::ok)}));
  const host::WindowSnapshot& shown = opening();
  EXPECT_EQ(shown.valueOf("TAB"), "4");
  EXPECT_EQ(shown.valueOf("QUICKSCAN"), "On");
  EXPECT_EQ(shown.valueOf("CTRLZISEOF"), "unchecked");
  EXPECT_EQ(shown.valueOf("ENDOFRECORD"), "1,10 ");
  EXPECT_EQ(buffer.text(), "/CTRLZISEOF=OFF /ENDOFRECORD='1,10 ' /QUICKSCAN=ON /TAB=4 ");
}

TEST_F(BuilderTest, EditsAreWrittenOnOkWithinTheirPictures) {
  // Each case starts from an empty buffer, so the expected text holds exactly what the edits
  // changed. Typing goes through the field key by key: of "-12a34567890" the minus and the letter
  // are refused, 1 to 9 fill the nine places and the 0 is refused, which leaves 123456789. Of
  // "--5x" the first minus and the 5 are kept.
  const struct {
    const char* what;
    std::vector<ScriptedEvent> edits;
    std::string expected;
  } cases[] = {
      {"uncheck clip", {ScriptedEvent::uncheck(control::clip)}, "/CLIP=OFF "},
      {"uncheck and check again",
       {ScriptedEvent::uncheck(control::clip), ScriptedEvent::check(control::clip)},
       ""},
      {"marker", {ScriptedEvent::type(control::endOfRecord, "1,10")}, "/ENDOFRECORD=1,10 "},
      {"quick scan off", {ScriptedEvent::choose(control::quickScan, "Off")}, "/QUICKSCAN=OFF "},
      {"quick scan back to default",
       {ScriptedEvent::choose(control::quickScan, "On"),
        ScriptedEvent::choose(control::quickScan, "Default")},
       ""},
      {"tab back to its default", {ScriptedEvent::type(control::tab, "8")}, ""},
      {"buffers: digits only, at most nine",
       {ScriptedEvent::type(control::buffers, "-12a34567890")},
       "/FILEBUFFERS=123456789 "},
      {"tab: one leading minus, at most four digits",
       {ScriptedEvent::type(control::tab, "--5x")},
       "/TAB=-5 "},
      {"tab: four digits", {ScriptedEvent::type(control::tab, "12345")}, "/TAB=1234 "},
      {"tab: a minus after digits is refused",
       {ScriptedEvent::type(control::tab, "3-")},
       "/TAB=3 "},
      {"marker: what the field keeps (39 characters)",
       {ScriptedEvent::type(control::endOfRecord, std::string(45, 'm'))},
       "/ENDOFRECORD=" + std::string(39, 'm') + " "},
      {"marker with an apostrophe is quoted",
       {ScriptedEvent::type(control::endOfRecord, "it's")},
       "/ENDOFRECORD='it''s' "},
      {"everything",
       {ScriptedEvent::uncheck(control::ctrlZIsEof), ScriptedEvent::uncheck(control::clip),
        ScriptedEvent::type(control::buffers, "12"), ScriptedEvent::type(control::tab, "-3"),
        ScriptedEvent::type(control::endOfRecord, "1,10"),
        ScriptedEvent::choose(control::quickScan, "On")},
       "/CLIP=OFF /CTRLZISEOF=OFF /ENDOFRECORD=1,10 /FILEBUFFERS=12 /QUICKSCAN=ON /TAB=-3 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer buffer("");
    // The table is const, so the list is copied before the press on OK is added; the edits reach
    // the buffer through that press.
    std::vector<ScriptedEvent> events = c.edits;
    events.push_back(ScriptedEvent::press(control::ok));
    EXPECT_TRUE(edit(buffer, events));
    EXPECT_EQ(buffer.text(), c.expected);
  }
}

// The edits touch four settings, and the starting text would not survive a rewrite even without
// them: Foo would be dropped and a blank added after /TAB=2. Any write to the buffer therefore
// shows.
TEST_F(BuilderTest, LeavingWithoutOkKeepsTheBufferByteForByte) {
  const std::vector<ScriptedEvent> edits = {ScriptedEvent::uncheck(control::clip),
                                            ScriptedEvent::type(control::tab, "4"),
                                            ScriptedEvent::type(control::endOfRecord, "1,10"),
                                            ScriptedEvent::choose(control::quickScan, "Off")};
  const struct {
    const char* what;
    // An empty list lets the script run out while the window is still open; the call must then
    // return unconfirmed, as it does for Cancel.
    std::vector<ScriptedEvent> leave;
  } ways[] = {
      {"cancel", {ScriptedEvent::press(control::cancel)}},
      {"close", {ScriptedEvent::close()}},
      {"the user walks away", {}},
      {"help, then close", {ScriptedEvent::press(control::help), ScriptedEvent::close()}},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    Buffer buffer("/TAB=2 /Foo=1");
    const std::vector<char> before = buffer.bytes;
    // Foo is not a known switch, so a message box comes up before the window and takes the first
    // event. Without this answer the edits would meet the box instead of the window.
    std::vector<ScriptedEvent> events = {ScriptedEvent::answer(message_button::ok)};
    events.insert(events.end(), edits.begin(), edits.end());
    events.insert(events.end(), way.leave.begin(), way.leave.end());
    EXPECT_FALSE(edit(buffer, events));
    // Compares all 272 bytes, the pattern behind the terminator and the guard bytes included.
    EXPECT_EQ(buffer.bytes, before);
  }
}

// One edit is made before help and one after it, and both must be in the result. The single
// opening shows that the window stayed up and was not built again.
TEST_F(BuilderTest, HelpShowsTheTopicAndKeepsTheWindowWithItsEdits) {
  Buffer buffer("");
  EXPECT_TRUE(
      edit(buffer, {ScriptedEvent::type(control::tab, "4"), ScriptedEvent::press(control::help),
                    ScriptedEvent::uncheck(control::clip), ScriptedEvent::press(control::ok)}));
  const auto& helps = host::scriptedRecord().helps;
  ASSERT_EQ(helps.size(), 1u);
  EXPECT_EQ(helps[0].file, "");
  EXPECT_EQ(helps[0].topic, "~DrvStrAscii");
  EXPECT_EQ(host::scriptedRecord().openings.size(), 1u);
  EXPECT_EQ(buffer.text(), "/CLIP=OFF /TAB=4 ");
}

TEST_F(BuilderTest, MessagesComeBeforeTheWindowAndUnknownTextIsDropped) {
  // The answer is the first scripted step: taken by a message box shown after the window
  // opened, the press would have been seen first and the run would report a problem.
  Buffer buffer("/Foo=1 /TAB=4 /CLIP=maybe");
  EXPECT_TRUE(
      edit(buffer, {ScriptedEvent::answer(message_button::ok),
                    ScriptedEvent::answer(message_button::ok), ScriptedEvent::press(control::ok)}));
  // Stops the test here on a wrong count, since the next checks index both messages.
  ASSERT_EQ(host::scriptedRecord().messages.size(), 2u);
  EXPECT_EQ(host::scriptedRecord().messages[0].text,
            "Poorly formed driver string.  Foo is not a valid switch");
  EXPECT_EQ(host::scriptedRecord().messages[1].text,
            "CLIP has an incorrect value of maybe.  Value ignored");
  // A refused value leaves the field at its default, so CLIP is shown checked and is also missing
  // from the rebuilt string.
  EXPECT_EQ(opening().valueOf("CLIP"), "checked");
  EXPECT_EQ(buffer.text(), "/TAB=4 ");
}

// OK never writes part of a switch: a string that does not fit the buffer is not written,
// a message says how much fits and the window stays open, for Cancel or a shorter setting.
TEST_F(BuilderTest, OkWithAStringTooLongForTheBufferKeepsTheWindowOpen) {
  for (const bool shorten : {false, true}) {
    SCOPED_TRACE(shorten ? "shortened, then OK" : "cancelled");
    // A size of 20 leaves room for 19 characters and the terminator. "/ENDOFRECORD=2,13,10 " has
    // 21 and is refused; with "1,10" it has 18 and fits. TAB=8 is the default and takes no room.
    Buffer buffer("/TAB=8", 20);
    const std::vector<char> before = buffer.bytes;
    std::vector<ScriptedEvent> events = {ScriptedEvent::type(control::endOfRecord, "2,13,10"),
                                         ScriptedEvent::press(control::ok)};
    if (shorten) {
      events.push_back(ScriptedEvent::type(control::endOfRecord, "1,10"));
      events.push_back(ScriptedEvent::press(control::ok));
    } else {
      events.push_back(ScriptedEvent::press(control::cancel));
    }
    // The flag is also the expected answer: the shortened run ends with an accepted OK, the other
    // one with Cancel.
    EXPECT_EQ(edit(buffer, events), shorten);
    const auto& messages = host::scriptedRecord().messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("21 characters long, but only 19 fit"), std::string::npos)
        << messages[0].text;
    if (shorten) {
      EXPECT_EQ(buffer.text(), "/ENDOFRECORD=1,10 ");
      // Bytes 20 to 35 lie beyond the size the builder was told and must be unchanged after a
      // successful write too.
      EXPECT_TRUE(std::equal(before.begin() + 20, before.end(), buffer.bytes.begin() + 20));
    } else {
      EXPECT_EQ(buffer.bytes, before);
    }
  }
}

// The second string does not name TAB, so the window must show the default 8 and not the 4 left in
// the same builder by the first call.
TEST_F(BuilderTest, EachCallStartsFromItsOwnBuffer) {
  Buffer first("/TAB=4");
  EXPECT_TRUE(edit(first, {ScriptedEvent::press(control::ok)}));
  Buffer second("/CLIP=OFF");
  EXPECT_TRUE(edit(second, {ScriptedEvent::press(control::ok)}));
  EXPECT_EQ(opening().valueOf("TAB"), "8");
  EXPECT_EQ(second.text(), "/CLIP=OFF ");
}

TEST_F(BuilderTest, RefusedMemoryLeavesTheBufferAndShowsNoWindow) {
  // Refuses the first allocation, then the second and so on, with a fresh buffer each time. The
  // loop has no upper limit: it ends with the first run that makes fewer than nth allocations, by
  // which point each one has had its turn.
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " refused");
    Buffer buffer("/TAB=4");
    const std::vector<char> before = buffer.bytes;
    bool confirmed;
    uint64_t faults;
    {
      // The injector lives only in this block, so the checks below run after it is gone; its count
      // is copied out first.
      host::FaultInjector injector;
      injector.failAllocation(nth);
      host::useScriptedFrontEnd(
          {ScriptedEvent::uncheck(control::clip), ScriptedEvent::press(control::ok)});
      confirmed = builder_->slots->EditDriverString(builder_, buffer.size, buffer.bytes.data());
      faults = injector.faultsInjected();
    }
    if (faults == 0) {
      EXPECT_TRUE(confirmed);
      EXPECT_EQ(buffer.text(), "/CLIP=OFF /TAB=4 ");
      break;
    }
    // A refused allocation need not end the call, so a confirmed run is accepted here. An
    // unconfirmed one must have left the buffer alone and opened no window.
    if (!confirmed) {
      EXPECT_EQ(buffer.bytes, before);
      EXPECT_TRUE(host::scriptedRecord().openings.empty());
    }
  }
}

// COUNT holds the references beyond the first, one less than GetUsage, Link and Release answer. A
// new builder thus has COUNT 0 and usage 1, and after Link they are 1 and 2. Once Release answers
// 0 the object must not be used again.
TEST(BuilderObject, CountsItsReferences) {
  AscDrvStrBuilder* builder = NewAscDrvStrBuilder();
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(builder->COUNT, 0u);
  EXPECT_EQ(builder->slots->GetUsage(builder), 1);
  EXPECT_EQ(builder->slots->Link(builder), 2);
  EXPECT_EQ(builder->COUNT, 1u);
  EXPECT_EQ(builder->slots->Release(builder), 1);
  EXPECT_EQ(builder->slots->GetUsage(builder), 1);
  EXPECT_EQ(builder->slots->Release(builder), 0);  // freed: the leak check would see it kept
}

TEST(BuilderObject, SupportsOnlyTheBuilderAndNamesTextFiles) {
  AscDrvStrBuilder* builder = NewAscDrvStrBuilder();
  ASSERT_NE(builder, nullptr);
  // 0x102 has 2, the supported service, as its low byte, so a comparison of that byte alone would
  // wrongly accept it.
  for (int32_t service : {0, 1, 3, -2, 0x102}) {
    EXPECT_EQ(builder->slots->Supports(builder, service), 0) << service;
  }
  EXPECT_EQ(builder->slots->Supports(builder, 2), 1);
  EXPECT_STREQ(builder->slots->FilePattern(builder), "*.txt;*.doc");
  EXPECT_STREQ(builder->slots->FileTypeName(builder), "Text Files");
  EXPECT_EQ(builder->slots->Release(builder), 0);
}

}  // namespace
