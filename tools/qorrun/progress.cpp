// The progress line: its delay, its redraw rate and its wiping.
#include "tools/qorrun/progress.h"

#include <unistd.h>

#include <cstdlib>

#include "tools/qorrun/record_map.h"

namespace qorrun {

namespace {

// Keeps one status line on standard error: due() checks the clock against next_, update()
// overwrites the line and moves next_ on, and wipe() blanks the shown_ bytes last drawn.
constexpr auto kRedraw = std::chrono::milliseconds(200);

std::chrono::milliseconds delay() {
  const char* text = std::getenv("QORRUN_PROGRESS_AFTER");
  if (text == nullptr || *text == '\0') return std::chrono::seconds(1);
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  // The negated comparison also turns away NaN; "0.5" gives 500 ms, while "2s" leaves end on the s
  // and falls back to one second.
  if (*end != '\0' || !(seconds >= 0) || seconds > 86400) return std::chrono::seconds(1);
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

void put(const std::string& text) {
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) return;  // best effort
}

}  // namespace

Progress::Progress(bool enabled) : enabled_(enabled), start_(Clock::now()) {
  if (enabled_) next_ = start_ + delay();
}

Progress::~Progress() {
  wipe();
}

bool Progress::due() {
  return enabled_ && Clock::now() >= next_;
}

void Progress::update(const std::string& text) {
  if (!due()) return;
  std::string line = "\r" + text;
  // Spaces cover the tail of a longer previous text: 30 bytes shown and 24 new ones add 6.
  if (text.size() < shown_) line.append(shown_ - text.size(), ' ');
  put(line);
  shown_ = text.size();
  next_ = Clock::now() + kRedraw;
}

void Progress::wipe() {
  // Nothing is written if no line is showing, so the destructor may follow an explicit wipe().
  if (shown_ == 0) return;
  put("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

std::string progressCount(uint64_t done, uint64_t total) {
  return groupedDecimal(done) + " of " + groupedDecimal(total);
}

}  // namespace qorrun
