// A one-line progress bar on standard error for long runs on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qv {

// True when standard error is a terminal.
bool StderrIsTerminal();

class ProgressBar {
 public:
  // Draws nothing when `enabled` is false; otherwise the bar appears only
  // once the work has taken kDelay, so short runs stay quiet.
  ProgressBar(std::string label, bool enabled);
  // Erases the bar.
  ~ProgressBar() { Finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(uint64_t done, uint64_t total);
  // Erases the bar and draws no more; call before printing results.
  void Finish();

  static constexpr std::chrono::milliseconds kDelay{1000};
  static constexpr std::chrono::milliseconds kInterval{100};

 private:
  using Clock = std::chrono::steady_clock;
  std::string label_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace qv
