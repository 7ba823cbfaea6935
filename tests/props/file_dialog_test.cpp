// The open-file dialog's own checks and its terminal front end. The terminal front end runs in
// a child process whose controlling terminal is a pseudo-terminal: the test types on it as a
// person would and reads what the dialog showed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_dialog.h"

namespace {

// A folder with one text file, removed at the end.
struct Folder {
  std::string path;
  Folder() {
    char pattern[] = "/tmp/props-dialog-XXXXXX";
    path = mkdtemp(pattern);
    FILE* out = std::fopen((path + "/notes.txt").c_str(), "w");
    std::fclose(out);
  }
  ~Folder() {
    unlink((path + "/notes.txt").c_str());
    rmdir(path.c_str());
  }
};

struct TerminalRun {
  bool chosen = false;
  uint32_t extendedError = 0;
  std::string path;    // the name buffer after the dialog
  std::string screen;  // everything the dialog wrote on the terminal
};

// Runs the terminal dialog in a child on a fresh pseudo-terminal with the typed text.
TerminalRun runOnTerminal(const std::string& folder, const std::string& typed) {
  TerminalRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  std::string slaveName = ptsname(master);
  int result[2];
  if (pipe(result) != 0) return run;
  pid_t child = fork();
  if (child == 0) {
    close(master);
    close(result[0]);
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);  // the controlling terminal from now on
    if (slave < 0) _exit(3);
    platform::useTerminalFileDialog();
    char name[260] = "*.TXT";
    char filter[] = "Text Files\0*.TXT\0All Files\0*.*\0";
    OPENFILENAMEA dialog{};
    dialog.lStructSize = kOpenFileNameSize;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name;
    dialog.nMaxFile = sizeof name;
    dialog.lpstrInitialDir = folder.c_str();
    dialog.lpstrTitle = "Open ASCII File";
    dialog.lpstrDefExt = "TXT";
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    BOOL chosen = GetOpenFileNameA(&dialog);
    uint32_t error = CommDlgExtendedError();
    dprintf(result[1], "%d %u %s", chosen, error, name);
    _exit(0);
  }
  close(result[1]);
  if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
    ADD_FAILURE() << "cannot type";
  }
  char chunk[1024];
  for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) run.screen.append(chunk, n);
  std::string answer;
  for (ssize_t n; (n = read(result[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, n);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  close(result[0]);
  int chosen = 0;
  unsigned error = 0;
  char path[300] = {};
  if (std::sscanf(answer.c_str(), "%d %u %299s", &chosen, &error, path) >= 2) {
    run.chosen = chosen != 0;
    run.extendedError = error;
    run.path = path;
  }
  return run;
}

TEST(FileDialog, TerminalShowsTheDialogAndChecksTheTypedPath) {
  Folder folder;
  // The default extension completes "notes"; a further prompt would read the end of input.
  TerminalRun run = runOnTerminal(folder.path, "missing.txt\nnotes\n\x04");
  EXPECT_TRUE(run.chosen) << run.screen;
  EXPECT_EQ(run.path, folder.path + "/notes.txt") << run.screen;
  EXPECT_NE(run.screen.find("Open ASCII File"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("Text Files"), std::string::npos);
  EXPECT_NE(run.screen.find("[*.TXT]"), std::string::npos);
  EXPECT_NE(run.screen.find("Folder: " + folder.path), std::string::npos);
  EXPECT_NE(run.screen.find("does not exist"), std::string::npos);  // the first try
}

TEST(FileDialog, AnEmptyLineOnTheTerminalCancels) {
  Folder folder;
  TerminalRun run = runOnTerminal(folder.path, "\n\x04");
  EXPECT_FALSE(run.chosen);
  EXPECT_EQ(run.extendedError, 0u);
}

TEST(FileDialog, RecordOfAnotherSizeOrWithoutNameBufferIsRefused) {
  platform::useScriptedFileDialog();
  char name[10] = {};
  OPENFILENAMEA dialog{};
  dialog.lStructSize = 80;
  dialog.lpstrFile = name;
  dialog.nMaxFile = sizeof name;
  EXPECT_EQ(GetOpenFileNameA(&dialog), 0);
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  dialog.lStructSize = kOpenFileNameSizeOld;
  dialog.lpstrFile = nullptr;
  EXPECT_EQ(GetOpenFileNameA(&dialog), 0);
  EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
  EXPECT_TRUE(platform::dialogRequests().empty());
}

TEST(FileDialog, ScriptedChoiceFillsTheNameBufferWithNulsAfterThePath) {
  platform::useScriptedFileDialog();
  platform::queueDialogAnswer({platform::DialogAnswer::Kind::choose, "/a/b.txt", {}, 0});
  char name[16];
  std::memset(name, 'x', sizeof name);
  std::strcpy(name, "*.TXT;*.DOC");
  OPENFILENAMEA dialog{};
  dialog.lStructSize = kOpenFileNameSize;
  dialog.lpstrFile = name;
  dialog.nMaxFile = sizeof name;
  ASSERT_NE(GetOpenFileNameA(&dialog), 0);
  EXPECT_EQ(std::string(name, sizeof name), std::string("/a/b.txt") + std::string(8, '\0'));
  EXPECT_EQ(dialog.nFileOffset, 3);
  EXPECT_EQ(dialog.nFileExtension, 5);
  EXPECT_EQ(platform::dialogRequests().at(0).nameField, "*.TXT;*.DOC");
}

}  // namespace
