// The prompt's pager.
#include "tools/qorrun/pager.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "tools/qorrun/stop_request.h"

namespace qorrun {

namespace {

constexpr size_t kDefaultRows = 24;
constexpr size_t kDefaultColumns = 80;
constexpr const char* kMore = "--More-- (space: next screen, Enter: next line, q: quit)";

void put(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// One key of the terminal, or 0 when a stop signal came first or the input ended.
char readKey() {
  for (;;) {
    if (stopRequested()) return 0;
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {stopDescriptor(), POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (waits[1].revents != 0 && stopRequested()) return 0;
    char key = 0;
    const ssize_t got = ::read(STDIN_FILENO, &key, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got == 1 ? key : 0;
  }
}

bool throughPager(const char* pager, const std::string& text) {
  FILE* pipe = popen(pager, "w");
  if (!pipe) return false;
  fwrite(text.data(), 1, text.size(), pipe);  // a pager that quits early ends the write
  pclose(pipe);
  return true;
}

// The rows of the screen a line takes (the help's lines are ASCII: a byte is a column).
size_t rowsOf(const std::string& line, size_t columns) {
  return std::max<size_t>(1, (line.size() + columns - 1) / columns);
}

// The pager of its own: keys one at a time, without echo, the terminal's mode restored after.
void ownPager(const std::vector<std::string>& lines, size_t rows, size_t columns) {
  termios saved{};
  const bool keys = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (keys) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  size_t shown = 0;
  size_t room = rows - 1;  // the last row holds the question
  while (shown < lines.size()) {
    // A line taller than the room left waits for the next screen, unless nothing was shown.
    for (bool first = true; shown < lines.size(); ++shown, first = false) {
      const size_t needed = rowsOf(lines[shown], columns);
      if (needed > room && !first) break;
      put(lines[shown] + "\n");
      room -= std::min(room, needed);
    }
    if (shown == lines.size()) break;
    put(kMore);
    const char key = keys ? readKey() : 'q';
    put("\r" + std::string(std::string(kMore).size(), ' ') + "\r");
    if (key == 0 || key == 'q' || key == 'Q') break;
    room = key == '\r' || key == '\n' ? 1 : rows - 1;
  }
  if (keys) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace

bool pageOnTerminal(const std::string& text) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  winsize size{};
  const bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 1;
  const size_t rows = known ? size.ws_row : kDefaultRows;
  const size_t columns = known && size.ws_col > 0 ? size.ws_col : kDefaultColumns;
  size_t needed = 0;
  for (const std::string& line : lines) needed += rowsOf(line, columns);
  if (needed < rows) return false;
  std::cout.flush();
  const char* pager = getenv("PAGER");
  if (pager && *pager && throughPager(pager, text)) return true;
  ownPager(lines, rows, columns);
  return true;
}

}  // namespace qorrun
