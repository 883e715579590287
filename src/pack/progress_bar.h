// A one-line progress display on standard error for long runs on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pack_platform.h"

namespace qv {

// True when standard error is a terminal.
bool StderrIsTerminal(PackConsole& console);

// The width of the terminal on standard error in columns; 80 when it cannot
// be asked.
int StderrTerminalWidth(const PackConsole& console);

// Below this width the display is the percentage alone.
inline constexpr int kNarrowTerminal = 40;

// The progress line for a terminal `width` columns wide: the label, a bar,
// the percentage and the MiB done, as much of it as fits; only the
// percentage when the terminal is narrower than kNarrowTerminal. Always
// shorter than `width`, so the cursor never moves to the next line.
std::string ProgressLine(std::string_view label, uint64_t done, uint64_t total, int width);

class ProgressBar {
 public:
  // Draws nothing when `enabled` is false; otherwise the line appears on
  // `console`'s standard error only once the work has taken kDelay, so short
  // runs stay quiet.
  ProgressBar(PackConsole& console, std::string label, bool enabled);
  // Erases the line.
  ~ProgressBar() { Finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(uint64_t done, uint64_t total);
  // Erases the line and draws no more; call before printing results.
  void Finish();
  // Erases the line, which the next Update draws again: before a message.
  void Clear();

  static constexpr std::chrono::milliseconds kDelay{1000};
  static constexpr std::chrono::milliseconds kInterval{100};

 private:
  // Writes `text` to standard error at once.
  void Draw(std::string_view text);

  using Clock = std::chrono::steady_clock;
  PackConsole& console_;
  std::string label_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace qv
