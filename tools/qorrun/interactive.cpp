// The prompt's line reader (libedit where the build has it, else plain lines), with its
// history kept from one run to the next and Tab completion, and its loop.
#include "tools/qorrun/interactive.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <iostream>

#include "tools/qorrun/completion.h"
#include "tools/qorrun/driver_location.h"
#include "tools/qorrun/pager.h"
#include "tools/qorrun/script_parser.h"
#include "tools/qorrun/stop_request.h"

#ifdef QORRUN_LIBEDIT
#include <histedit.h>
#endif

namespace qorrun {

namespace {

constexpr const char* kPrompt = "qorrun> ";

enum class Read { line, end, interrupted };

// The terminal, opened again without blocking (a description of its own, so the shell's
// is left as it was): a Ctrl-C can empty the input between the wait and the read, and the
// read must not then block.
int terminalInput() {
  static const int input = [] {
    const int fd = open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : STDIN_FILENO;
  }();
  return input;
}

// One byte of the terminal: 1, 0 at the end of the input, -1 when a stop signal came first
// or reading failed.
int readByte(char* byte) {
  const int input = terminalInput();
  for (;;) {
    if (stopRequested()) return -1;
    pollfd waits[2] = {{input, POLLIN, 0}, {stopDescriptor(), POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (waits[1].revents != 0 && stopRequested()) return -1;
    const ssize_t got = ::read(input, byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got < 0 ? -1 : static_cast<int>(got);
  }
}

#ifdef QORRUN_LIBEDIT

constexpr int kHistoryEntries = 1000;

const char* prompt(EditLine*) {
  return kPrompt;
}

// Tab: completes the word before the cursor, or lists what it could become.
unsigned char completeWord(EditLine* editor, int) {
  const LineInfo* line = el_line(editor);
  void* data = nullptr;
  el_get(editor, EL_CLIENTDATA, &data);
  const auto* parser = static_cast<const LineParser*>(data);
  const Completion completion =
      complete(std::string(line->buffer, static_cast<size_t>(line->cursor - line->buffer)),
               parser ? parser->files() : std::vector<std::string>{});
  const std::vector<std::string>& candidates = completion.candidates;
  if (candidates.empty()) return CC_ERROR;
  const std::string start =
      candidates.size() == 1 ? candidates[0] + completion.after : commonStart(candidates);
  if (candidates.size() == 1 || start.size() > completion.wordLength) {
    el_deletestr(editor, static_cast<int>(completion.wordLength));
    el_insertstr(editor, start.c_str());
    return CC_REFRESH;
  }
  std::string list = "\n";
  for (const std::string& candidate : candidates) list += candidate + "  ";
  std::cout << list << std::endl;
  return CC_REDISPLAY;
}

// Characters come from here rather than from libedit's own reader, so that a signal ends
// the line at once instead of being retried.
int readCharacter(EditLine*, wchar_t* out) {
  std::mbstate_t state{};
  for (;;) {
    char byte = 0;
    const int got = readByte(&byte);
    if (got <= 0) return got;
    const size_t used = std::mbrtowc(out, &byte, 1, &state);
    if (used == static_cast<size_t>(-2)) continue;  // more bytes of the character follow
    if (used == static_cast<size_t>(-1)) {
      *out = static_cast<unsigned char>(byte);  // not in the locale's encoding: the byte
      return 1;
    }
    return 1;
  }
}

class LineReader {
 public:
  explicit LineReader(const LineParser* parser) : path_(historyPath()) {
    editor_ = el_init("qorrun", stdin, stdout, stderr);
    history_ = history_init();
    HistEvent event;
    history(history_, &event, H_SETSIZE, kHistoryEntries);
    history(history_, &event, H_SETUNIQUE, 1);
    if (!path_.empty()) history(history_, &event, H_LOAD, path_.c_str());  // none yet: fine
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_PROMPT, prompt);
    el_set(editor_, EL_HIST, history, history_);
    el_set(editor_, EL_GETCFN, readCharacter);
    el_set(editor_, EL_CLIENTDATA, const_cast<LineParser*>(parser));
    // The wide form keeps the names as given (the narrow one copies them and never frees).
    el_wset(editor_, EL_ADDFN, L"qorrun-complete", L"complete the word", completeWord);
    el_set(editor_, EL_BIND, "^I", "qorrun-complete", nullptr);
  }
  ~LineReader() {
    saveHistory();
    el_end(editor_);
    history_end(history_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  Read read(std::string* line) {
    int count = 0;
    const char* text = el_gets(editor_, &count);
    // A signal ends the line whatever el_gets made of the failed read.
    if (stopRequested()) {
      el_reset(editor_);
      return Read::interrupted;
    }
    if (text == nullptr || count <= 0) return Read::end;
    line->assign(text, static_cast<size_t>(count));
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    if (line->find_first_not_of(" \t") != std::string::npos) {
      HistEvent event;
      history(history_, &event, H_ENTER, line->c_str());
    }
    return Read::line;
  }

 private:
  // $XDG_STATE_HOME/qorrun/history, else ~/.local/state/qorrun/history ("" without a home).
  static std::string historyPath() {
    const char* state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/qorrun/history";
    const char* home = getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.local/state/qorrun/history";
    return "";
  }

  // The last kHistoryEntries lines, readable by the user alone (lines may name their files).
  void saveHistory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    HistEvent event;
    if (fd < 0 || history(history_, &event, H_SAVE, path_.c_str()) < 0) {
      std::cerr << "qorrun: cannot keep the history in " << path_ << ": "
                << std::strerror(fd < 0 ? errno : EIO) << std::endl;
    }
    if (fd >= 0) close(fd);
  }

  std::string path_;
  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
};

#else

// Plain lines, for builds without libedit: the same statements, no editing or history.
class LineReader {
 public:
  explicit LineReader(const LineParser*) {}
  Read read(std::string* line) {
    std::fputs(kPrompt, stdout);
    std::fflush(stdout);
    line->clear();
    for (;;) {
      char byte = 0;
      const int got = readByte(&byte);
      if (got < 0) return stopRequested() ? Read::interrupted : Read::end;
      if (got == 0) return line->empty() ? Read::end : Read::line;
      if (byte == '\n') return Read::line;
      *line += byte;
    }
  }
};

#endif

}  // namespace

bool promptEditsLines() {
#ifdef QORRUN_LIBEDIT
  return true;
#else
  return false;
#endif
}

int runInteractive(RunOptions options, const std::vector<std::string>& presetNames) {
  options.interactive = true;
  options.scriptName = "<stdin>";
  std::cout << "qorrun " << runnerVersion()
            << ": type a statement, help for the list, Ctrl-D to end"
            << (promptEditsLines() ? "" : " (plain lines: this build has no line editing)")
            << std::endl;
  if (isatty(STDOUT_FILENO)) options.pageText = pageOnTerminal;
  Session session(options, std::cout, std::cerr);
  LineParser parser(presetNames);
  LineReader reader(&parser);
  for (;;) {
    std::string line;
    const Read read = reader.read(&line);
    if (read == Read::interrupted && stopSignal() == SIGINT) {
      clearStopRequest();
      std::cout << std::endl;
      continue;
    }
    if (read != Read::line) {
      if (read == Read::end) std::cout << std::endl;
      break;
    }
    // The new line may use the files and variables of the lines before it; a line with a
    // mistake is reported and forgotten, its number used up.
    const ParseResult parsed = parser.parse(line);
    if (parsed.errorLine != 0) {
      std::cerr << options.scriptName << ":" << parsed.errorLine << ": " << parsed.error
                << std::endl;
      continue;
    }
    bool goOn = true;
    for (size_t ran = 0; ran < parsed.statements.size() && goOn; ++ran) {
      goOn = session.run(parsed.statements[ran]);
    }
    if (!goOn) {
      if (session.broken() || stopSignal() != SIGINT) break;
      clearStopRequest();  // Ctrl-C ended the statement; the session goes on
    }
  }
  return session.finish();
}

}  // namespace qorrun
