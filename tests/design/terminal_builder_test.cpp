// The builder window in a real terminal, worked as a person works it: tmux runs
// `qorrun --builder "/TAB=4"`, keys go in through send-keys and the screen is read back with
// capture-pane. Skipped (with the reason) where tmux or the built runner is not available.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "design/builder_window.h"

namespace {

// Runs a shell command; answers its exit status and puts its standard output in *output.
int shell(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return status;
}

std::string shellQuoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

class TerminalBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (shell("tmux -V") != 0) GTEST_SKIP() << "tmux is not installed: the terminal is not tested";
    const char* bin = std::getenv("QOR_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "QOR_BIN_DIR is not set (run through ctest)";
    runner_ = std::string(bin) + "/qorrun";
    if (access(runner_.c_str(), X_OK) != 0) GTEST_SKIP() << runner_ << " is not built";
    tmux_ = "tmux -f /dev/null -L design-builder-" + std::to_string(getpid());
  }

  // Runs the builder on the driver string in a terminal of that size; false (the test
  // skipped) when tmux cannot start a session.
  bool launch(const std::string& driverString, int columns = 100, int lines = 40) {
    const std::string program = shellQuoted(runner_) + " --builder " + shellQuoted(driverString) +
                                "; echo EXIT=$?; sleep 120";
    if (shell(tmux_ + " new-session -d -s builder -x " + std::to_string(columns) + " -y " +
              std::to_string(lines) + " " + shellQuoted(program)) != 0) {
      [] { GTEST_SKIP() << "tmux cannot start a session here"; }();
      return false;
    }
    started_ = true;
    return true;
  }

  void TearDown() override {
    if (started_) shell(tmux_ + " kill-server");
  }

  std::string screen() {
    std::string text;
    shell(tmux_ + " capture-pane -p -t builder", &text);
    return text;
  }

  // Waits until the screen shows text and has stopped changing (the program runs at its own
  // pace and draws in pieces); answers the screen.
  std::string waitFor(const std::string& text) {
    std::string shown, previous;
    for (int attempt = 0; attempt < 200; ++attempt) {
      shown = screen();
      if (shown.find(text) != std::string::npos && shown == previous) return shown;
      previous = shown;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the screen never showed \"" << text << "\" and settled; it shows:\n" << shown;
    return shown;
  }

  void readEveryTip(int lines, bool onePage);

  void keys(const std::string& keyNames) { shell(tmux_ + " send-keys -t builder " + keyNames); }

  std::string runner_;
  std::string tmux_;
  bool started_ = false;
};

TEST_F(TerminalBuilder, PersonEditsTheSwitchesAndPressesOk) {
  if (!launch("/TAB=4")) return;
  std::string shown = waitFor("ASCII Driver String Builder");
  for (const char* text :
       {"[X] Ctrl-Z is End of File Marker", "[X] Clip Strings",
        "Buffers:", "TAB Conversion:", "End of Record Marker:", "Quick Scan", "(*) Default",
        "( ) On", "( ) Off", "[ Help ]", "[ OK ]", "[ Cancel ]",
        // The focus starts on the first check box, whose tip is on the lines below.
        "The ASCII driver assumes that any Ctrl-Z characters"}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << " missing from:\n" << shown;
  }
  const size_t tabLine = shown.find("TAB Conversion:");
  ASSERT_NE(tabLine, std::string::npos);
  EXPECT_NE(shown.substr(tabLine, shown.find('\n', tabLine) - tabLine).find(" 4 "),
            std::string::npos)
      << "the parsed TAB value is not shown";

  keys("Tab Space");  // to "Clip Strings", unchecked
  shown = waitFor("[ ] Clip Strings");
  EXPECT_NE(shown.find("removes trailing spaces"), std::string::npos) << shown;
  keys("M-t 6");          // the prompt's letter moves to its entry; the first key replaces the text
  keys("Tab 1 , 1 0 x");  // the marker entry, "x" included: any text fits its picture
  keys("BSpace");
  keys("Tab Right");  // the option group: On
  shown = waitFor("(*) On");
  EXPECT_NE(shown.find("( ) Default"), std::string::npos) << shown;
  keys("M-o");
  shown = waitFor("EXIT=0");
  EXPECT_NE(shown.find("OK \"/CLIP=OFF /ENDOFRECORD=1,10 /QUICKSCAN=ON /TAB=6 \""),
            std::string::npos)
      << shown;
}

TEST_F(TerminalBuilder, EscapeLeavesTheDriverStringAsItWas) {
  if (!launch("/TAB=4")) return;
  waitFor("ASCII Driver String Builder");
  keys("Space");  // Ctrl-Z check box unchecked, then thrown away
  waitFor("[ ] Ctrl-Z is End of File Marker");
  keys("Escape");
  const std::string shown = waitFor("EXIT=0");
  EXPECT_NE(shown.find("cancelled \"/TAB=4\""), std::string::npos) << shown;
}

// Enter presses OK from a control that is no button, and the bottom line says so.
TEST_F(TerminalBuilder, EnterFromAnEntryPressesOk) {
  if (!launch("/TAB=4")) return;
  waitFor("Enter: OK");
  keys("M-t 7 Enter");
  const std::string shown = waitFor("EXIT=0");
  EXPECT_NE(shown.find("OK \"/TAB=7 \""), std::string::npos) << shown;
}

TEST_F(TerminalBuilder, EnterOnAFocusedButtonPressesThatButton) {
  if (!launch("/TAB=4")) return;
  waitFor("Enter: OK");
  keys("BTab");  // from the first control back to Cancel
  waitFor("Enter: Cancel");
  keys("Enter");
  const std::string shown = waitFor("EXIT=0");
  EXPECT_NE(shown.find("cancelled \"/TAB=4\""), std::string::npos) << shown;
}

// A key the entry's picture refuses leaves the entry as it was: the next key still replaces
// the text instead of being added to it.
TEST_F(TerminalBuilder, RefusedKeyDoesNotEndReplacing) {
  if (!launch("/TAB=4")) return;
  waitFor("Enter: OK");
  keys("M-t x - 3 M-o");
  const std::string shown = waitFor("EXIT=0");
  EXPECT_NE(shown.find("OK \"/TAB=-3 \""), std::string::npos) << shown;
}

// Delete or Backspace as the first key deletes the whole text the entry was to replace, so the
// keys after it make the new text instead of being added to the old one.
TEST_F(TerminalBuilder, DeletingAsTheFirstKeyClearsTheEntry) {
  for (const char* first : {"DC", "BSpace"}) {
    SCOPED_TRACE(first);
    if (!launch("/TAB=12")) return;
    waitFor("Enter: OK");
    keys(std::string("M-t ") + first + " 7 M-o");
    const std::string shown = waitFor("EXIT=0");
    EXPECT_NE(shown.find("OK \"/TAB=7 \""), std::string::npos) << shown;
    shell(tmux_ + " kill-server");
    started_ = false;
  }
}

// Blanks and line breaks as one blank, none at either end.
std::string words(const std::string& text) {
  std::string result;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\r' || c == '\n';
    if (blank && (result.empty() || result.back() == ' ')) continue;
    result += blank ? ' ' : c;
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

// The tip lines under the window: everything below its bottom line, the paging line aside.
std::string tipShown(const std::string& screen) {
  const size_t bottom = screen.find("Enter: ");
  if (bottom == std::string::npos) return "";
  std::string tip;
  size_t line = screen.find('\n', bottom);
  while (line != std::string::npos && line + 1 < screen.size()) {
    const size_t end = screen.find('\n', line + 1);
    const std::string text = screen.substr(line + 1, end - line - 1);
    if (text.find("-- lines ") == std::string::npos) tip += text + "\n";
    line = end;
  }
  return tip;
}

// Every tip can be read whole: what the lines below the window show, page by page, is the
// tip's text. A standard terminal has room for each tip on one page; a shorter one pages.
void TerminalBuilder::readEveryTip(int lines, bool onePage) {
  if (!launch("", 80, lines)) return;
  std::vector<std::string> tips;  // in focus order; the option group shows its radios' tip
  for (uint32_t i = 0; i < kBuilderWindow.controlCount; ++i) {
    const char* tip = kBuilderWindow.controls[i].tip;
    if (tip != nullptr && (tips.empty() || tips.back() != tip)) tips.push_back(tip);
  }
  ASSERT_EQ(tips.size(), 6u);
  bool paged = false;
  for (size_t t = 0; t < tips.size(); ++t) {
    const std::string expected = words(tips[t]);
    SCOPED_TRACE(expected.substr(0, 40));
    if (t > 0) keys("Tab");
    std::string shown = waitFor(expected.substr(0, 30));
    std::string read = tipShown(shown);
    for (int page = 2; page < 20 && shown.find("PgDn: more") != std::string::npos; ++page) {
      // The paging line reads "-- lines a-b of n"; the next page starts at b + 1.
      const size_t range = shown.find("-- lines ");
      const size_t dash = shown.find('-', range + 9);
      const int last = std::atoi(shown.c_str() + dash + 1);
      keys("PageDown");
      paged = true;
      shown = waitFor("-- lines " + std::to_string(last + 1) + "-");
      read += tipShown(shown);
    }
    EXPECT_EQ(words(read), expected) << shown;
  }
  EXPECT_EQ(paged, !onePage);
}

TEST_F(TerminalBuilder, EveryTipReadsInFullOnAStandardTerminal) {
  readEveryTip(24, true);
}

TEST_F(TerminalBuilder, EveryTipReadsInFullPageByPageOnAShortTerminal) {
  readEveryTip(19, false);
}

TEST_F(TerminalBuilder, TooSmallATerminalShowsANoticeInsteadOfTheWindow) {
  if (!launch("/TAB=4", 50, 12)) return;
  std::string shown = waitFor("Enlarge the terminal");
  EXPECT_NE(words(shown).find("at least 63 columns and 18 lines; this one has 50 and 12"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("[ OK ]"), std::string::npos) << shown;
  keys("Enter");  // the window cannot be seen: nothing in it is worked
  keys("Escape");
  shown = waitFor("EXIT=0");
  EXPECT_NE(shown.find("cancelled \"/TAB=4\""), std::string::npos) << shown;
}

// A control character in a message is shown in a form of one cell per byte: its caret form
// (^A), or \xHH for a byte above 127 (C1 controls, and the letters of a single-byte code page,
// which a multibyte terminal would take for part of a character), so the line ends at the
// box's right border like the others and no byte swallows the one after it.
TEST_F(TerminalBuilder, ControlCharacterInAMessageKeepsTheBorderStraight) {
  const struct {
    const char* driverString;
    const char* shown;
  } cases[] = {
      {"/CLIP=a\x01"
       "b",
       "a^Ab"},
      {"/CLIP=a\x9b\x9b\x9b"
       "b",
       "a\\x9B\\x9B\\x9Bb"},
      {"/CLIP=caf\xe9.s\xe9s", "caf\\xE9.s\\xE9s."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    if (started_) {
      shell(tmux_ + " kill-server");
      started_ = false;
    }
    if (!launch(c.driverString)) return;
    const std::string shown = waitFor("incorrect value");
    std::vector<std::string> lines;
    for (size_t at = 0; at <= shown.size();) {
      const size_t end = shown.find('\n', at);
      lines.push_back(shown.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    size_t row = 0;
    while (row < lines.size() && lines[row].find("incorrect value") == std::string::npos) ++row;
    ASSERT_TRUE(row > 0 && row < lines.size()) << shown;
    EXPECT_NE(lines[row].find(c.shown), std::string::npos) << shown;
    // The right border: the last cell of the top line (its corner) and of each text line,
    // counted in cells (a UTF-8 locale draws the border with multi-byte characters).
    const auto lastCell = [](const std::string& line) {
      size_t cells = 0;
      const size_t last = line.find_last_not_of(' ');
      for (size_t i = 0; i <= last && last != std::string::npos; ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++cells;
      }
      return cells;
    };
    const size_t corner = lastCell(lines[row - 1]);
    for (size_t r = row; r < lines.size() && r < row + 2; ++r) {
      EXPECT_EQ(lastCell(lines[r]), corner) << shown;
    }
  }
}

}  // namespace
