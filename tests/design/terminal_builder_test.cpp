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
    const std::string program =
        shellQuoted(runner_) + " --builder '/TAB=4'; echo EXIT=$?; sleep 120";
    if (shell(tmux_ + " new-session -d -s builder -x 100 -y 40 " + shellQuoted(program)) != 0) {
      GTEST_SKIP() << "tmux cannot start a session here";
    }
    started_ = true;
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

  void keys(const std::string& keyNames) { shell(tmux_ + " send-keys -t builder " + keyNames); }

  std::string runner_;
  std::string tmux_;
  bool started_ = false;
};

TEST_F(TerminalBuilder, PersonEditsTheSwitchesAndPressesOk) {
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
  waitFor("ASCII Driver String Builder");
  keys("Space");  // Ctrl-Z check box unchecked, then thrown away
  waitFor("[ ] Ctrl-Z is End of File Marker");
  keys("Escape");
  const std::string shown = waitFor("EXIT=0");
  EXPECT_NE(shown.find("cancelled \"/TAB=4\""), std::string::npos) << shown;
}

}  // namespace
