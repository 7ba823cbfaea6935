// The open-file dialog on POSIX: checks the dialog record, records what it was asked to
// show, and lets the current front end (scripted answers or a person at the terminal) make
// the choice. Both front ends finish a choice the same way (completeChoice), so the answer
// in the name buffer has one form: the path, a NUL, and NULs up to the buffer's end, which
// tells a caller that looks past the NUL for further names that there are none.
#include "platform/file_dialog.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

enum class FrontEnd { terminal, scripted };

struct DialogState {
  std::mutex mutex;
  FrontEnd frontEnd = FrontEnd::terminal;
  std::deque<platform::DialogAnswer> answers;
  std::vector<platform::DialogRequest> requests;
  HWND activeWindow = nullptr;
  bool longNames = true;
  uint32_t version = 6;  // major 6, minor 0: the newer dialog record
};

DialogState& state() {
  static DialogState instance;
  return instance;
}

thread_local uint32_t lastExtendedError = 0;

BOOL failWith(uint32_t extendedError) {
  lastExtendedError = extendedError;
  return 0;
}

// The filter items of a NUL-separated list that ends with an empty item.
std::vector<std::string> filterItems(const char* filter) {
  std::vector<std::string> items;
  if (filter == nullptr) return items;
  for (const char* item = filter; *item != '\0'; item += std::strlen(item) + 1) {
    items.emplace_back(item);
  }
  return items;
}

platform::DialogRequest describe(const OPENFILENAMEA& dialog) {
  platform::DialogRequest request;
  request.structSize = dialog.lStructSize;
  request.owner = dialog.hwndOwner;
  request.filter = filterItems(dialog.lpstrFilter);
  request.filterIndex = dialog.nFilterIndex;
  request.nameField.assign(dialog.lpstrFile, strnlen(dialog.lpstrFile, dialog.nMaxFile));
  request.nameBufferSize = dialog.nMaxFile;
  request.hasInitialDir = dialog.lpstrInitialDir != nullptr;
  if (dialog.lpstrInitialDir != nullptr) request.initialDir = dialog.lpstrInitialDir;
  if (dialog.lpstrTitle != nullptr) request.title = dialog.lpstrTitle;
  request.flags = dialog.Flags;
  if (dialog.lpstrDefExt != nullptr) request.defaultExtension = dialog.lpstrDefExt;
  return request;
}

size_t nameStart(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? 0 : separator + 1;
}

// Writes the chosen path (and the further names of a multiple choice) into the name buffer.
// An answer that does not fit fails the dialog with FNERR_BUFFERTOOSMALL and leaves the size
// it would need in the buffer's first two bytes, as the platform does.
BOOL completeChoice(OPENFILENAMEA& dialog, const std::string& path,
                    const std::vector<std::string>& more = {}) {
  std::string answer = path;
  for (const std::string& name : more) answer += '\0' + name;
  if (answer.size() + 1 > dialog.nMaxFile) {
    if (dialog.nMaxFile >= 2) {
      size_t size = answer.size() + 1;
      uint16_t needed = static_cast<uint16_t>(size > 0xffff ? 0xffff : size);
      std::memcpy(dialog.lpstrFile, &needed, sizeof needed);
    }
    return failWith(FNERR_BUFFERTOOSMALL);
  }
  std::memset(dialog.lpstrFile, 0, dialog.nMaxFile);
  std::memcpy(dialog.lpstrFile, answer.data(), answer.size());
  if (!more.empty()) {
    // A multiple choice: the names start after the folder; no single extension.
    dialog.nFileOffset = static_cast<uint16_t>(path.size() + 1);
    dialog.nFileExtension = 0;
  } else {
    size_t name = nameStart(path);
    size_t dot = path.find_last_of('.');
    dialog.nFileOffset = static_cast<uint16_t>(name);
    dialog.nFileExtension =
        static_cast<uint16_t>(dot == std::string::npos || dot < name ? path.size() : dot + 1);
  }
  lastExtendedError = 0;
  return 1;
}

BOOL scriptedChoice(OPENFILENAMEA& dialog, const platform::DialogAnswer& answer) {
  switch (answer.kind) {
    case platform::DialogAnswer::Kind::choose:
      return completeChoice(dialog, answer.path, answer.more);
    case platform::DialogAnswer::Kind::fail:
      return failWith(answer.extendedError);
    case platform::DialogAnswer::Kind::cancel:
      break;
  }
  return failWith(0);
}

bool isDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool hasExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  return dot != std::string::npos && dot >= nameStart(path);
}

// Checks a typed path against the dialog's options; answers the path to choose, or an empty
// text with a reason for the person in *problem.
std::string checkTypedPath(const OPENFILENAMEA& dialog, std::string path, std::string* problem) {
  if (path[0] != '/' && dialog.lpstrInitialDir != nullptr && dialog.lpstrInitialDir[0] != '\0') {
    path = std::string(dialog.lpstrInitialDir) + "/" + path;
  }
  std::string folder = nameStart(path) == 0 ? "." : path.substr(0, nameStart(path));
  if ((dialog.Flags & OFN_PATHMUSTEXIST) != 0 && !isDirectory(folder)) {
    *problem = "The folder " + folder + " does not exist.";
    return {};
  }
  // A name typed without an extension gets the default one when the name alone is no file.
  // Names here are case-sensitive, so the extension is also tried in lower case.
  if (!isFile(path) && !hasExtension(path) && dialog.lpstrDefExt != nullptr &&
      dialog.lpstrDefExt[0] != '\0') {
    std::string extension = dialog.lpstrDefExt;
    std::string lower = extension;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (isFile(path + "." + extension) || (dialog.Flags & OFN_FILEMUSTEXIST) == 0) {
      path += "." + extension;
    } else if (isFile(path + "." + lower)) {
      path += "." + lower;
    }
  }
  if ((dialog.Flags & OFN_FILEMUSTEXIST) != 0 && !isFile(path)) {
    *problem = "The file " + path + " does not exist.";
    return {};
  }
  return path;
}

// The person at the terminal: the dialog's texts go to the terminal, the typed line is the
// choice; an empty line or the end of input cancels. Without a terminal the dialog cannot
// start.
BOOL terminalChoice(OPENFILENAMEA& dialog, const platform::DialogRequest& request) {
  FILE* terminal = std::fopen("/dev/tty", "r+");
  if (terminal == nullptr) return failWith(CDERR_INITIALIZATION);
  std::fprintf(terminal, "\n%s\n", request.title.empty() ? "Open" : request.title.c_str());
  for (size_t i = 0; i + 1 < request.filter.size(); i += 2) {
    bool chosen = i / 2 + 1 == request.filterIndex;
    std::fprintf(terminal, "  %s %s  [%s]\n", chosen ? "*" : " ", request.filter[i].c_str(),
                 request.filter[i + 1].c_str());
  }
  std::fprintf(terminal, "  Folder: %s\n",
               request.initialDir.empty() ? "(current folder)" : request.initialDir.c_str());
  BOOL answer = 0;
  for (;;) {
    std::fprintf(terminal, "  File name (empty line cancels) [%s]: ", request.nameField.c_str());
    std::fflush(terminal);
    char line[4096];
    if (std::fgets(line, sizeof line, terminal) == nullptr) {
      answer = failWith(0);
      break;
    }
    line[std::strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0') {
      answer = failWith(0);
      break;
    }
    std::string problem;
    std::string path = checkTypedPath(dialog, line, &problem);
    if (!path.empty()) {
      answer = completeChoice(dialog, path);
      break;
    }
    std::fprintf(terminal, "  %s\n", problem.c_str());
  }
  std::fclose(terminal);
  return answer;
}

}  // namespace

extern "C" {

BOOL GetOpenFileNameA(OPENFILENAMEA* dialog) {
  if (dialog == nullptr) return failWith(CDERR_INITIALIZATION);
  if (dialog->lStructSize != kOpenFileNameSizeOld && dialog->lStructSize != kOpenFileNameSize) {
    return failWith(CDERR_STRUCTSIZE);
  }
  if (dialog->lpstrFile == nullptr || dialog->nMaxFile == 0) {
    return failWith(CDERR_INITIALIZATION);
  }
  platform::DialogRequest request = describe(*dialog);
  DialogState& dialogs = state();
  platform::DialogAnswer answer;
  FrontEnd frontEnd;
  {
    std::lock_guard<std::mutex> guard(dialogs.mutex);
    dialogs.requests.push_back(request);
    frontEnd = dialogs.frontEnd;
    if (frontEnd == FrontEnd::scripted && !dialogs.answers.empty()) {
      answer = dialogs.answers.front();
      dialogs.answers.pop_front();
    }
  }
  return frontEnd == FrontEnd::scripted ? scriptedChoice(*dialog, answer)
                                        : terminalChoice(*dialog, request);
}

uint32_t CommDlgExtendedError() {
  return lastExtendedError;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> guard(state().mutex);
  return state().activeWindow;
}

int32_t Wsl$GetLFNEnabled() {
  std::lock_guard<std::mutex> guard(state().mutex);
  return state().longNames ? 1 : 0;
}

uint32_t Wsl$OSVersion() {
  std::lock_guard<std::mutex> guard(state().mutex);
  return state().version;
}

}  // extern "C"

namespace platform {

void queueDialogAnswer(const DialogAnswer& answer) {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().frontEnd = FrontEnd::scripted;
  state().answers.push_back(answer);
}

void useScriptedFileDialog() {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().frontEnd = FrontEnd::scripted;
  state().answers.clear();
  state().requests.clear();
}

void useTerminalFileDialog() {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().frontEnd = FrontEnd::terminal;
  state().answers.clear();
}

std::vector<DialogRequest> dialogRequests() {
  std::lock_guard<std::mutex> guard(state().mutex);
  return state().requests;
}

void setActiveWindow(HWND window) {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().activeWindow = window;
}

void setLongFileNamesEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().longNames = enabled;
}

void setOSVersion(uint8_t major, uint8_t minor) {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().version = static_cast<uint32_t>(major) | static_cast<uint32_t>(minor) << 8;
}

}  // namespace platform
