// A progress line on standard error for work that runs longer than a moment: redrawn in place
// at most a few times a second, wiped when the work ends. The caller decides whether the line
// may be shown at all (a terminal, no --json); the delay before the first line is one second,
// or QORRUN_PROGRESS_AFTER seconds (a decimal, 0 shows it at once) when that is set.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qorrun {

class Progress {
 public:
  explicit Progress(bool enabled);
  ~Progress();  // wipes the line if one was drawn
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Whether update() may draw (a cheap test to spare building the text).
  bool due();
  // Draws `text` in place of the previous line when due() answers true.
  void update(const std::string& text);
  // Wipes the line now (the work's own output follows).
  void wipe();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point next_;
  size_t shown_ = 0;
};

// "N of M" with thousands separators, for the progress texts.
std::string progressCount(uint64_t done, uint64_t total);

}  // namespace qorrun
