/*
 * Shows an operation's progress on standard error as one line that each draw rewrites in place,
 * with a carriage return and an erase-to-end-of-line sequence. ProgressLine fits the text to the
 * terminal's width. ProgressBar waits kDelay before its first draw and then draws at most once
 * every kInterval. Clear removes the line and keeps the bar running; Finish removes it for good.
 */
#include "pack/progress_bar.h"

#include <algorithm>

#include "pack/display_text.h"

namespace qv {
namespace {

constexpr int kDefaultWidth = 80;
constexpr int kMinBar = 10;
constexpr int kMaxBar = 50;

}  // namespace

bool StderrIsTerminal(PackConsole& console) { return console.IsTerminal(StandardStream::kError); }

int StderrTerminalWidth(const PackConsole& console) {
  const int width = console.TerminalWidth(StandardStream::kError);
  // A width of zero or less is taken as 80 columns.
  return width > 0 ? width : kDefaultWidth;
}

std::string ProgressLine(std::string_view label, uint64_t done, uint64_t total, int width) {
  const double fraction =
      total == 0 || done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int percent = static_cast<int>(fraction * 100);
  const std::string percentage = PadLeft(std::to_string(percent), 3) + "%";
  // Below kNarrowTerminal only the percentage is shown, such as " 42%".
  if (width < kNarrowTerminal) return percentage;
  const std::string mebibytes = "  " + OneDecimal(static_cast<double>(done) / (1 << 20)) + " / " +
                                OneDecimal(static_cast<double>(total) / (1 << 20)) + " MiB";
  std::string tail = " " + percentage + mebibytes;
  // One column stays free: writing into the last one may move the cursor.
  const int room = width - 1;
  // The 3 is " [" and "]".
  auto bar_room = [&] {
    return room - static_cast<int>(label.size()) - 3 - static_cast<int>(tail.size());
  };
  // When the counts leave less than kMinBar columns for the bar, the mebibyte counts are dropped
  // first.
  if (bar_room() < kMinBar) tail = " " + percentage;
  const int bar_width = std::min(bar_room(), kMaxBar);
  // Still no room for a bar: label and percentage if they fit in `room`, else the percentage
  // alone.
  if (bar_width < kMinBar) {
    std::string line = std::string(label) + tail;
    return static_cast<int>(line.size()) <= room ? line : percentage;
  }
  // Truncated, so 0.5 of a 50-column bar gives 25 '#' and 25 '.'.
  const int filled = static_cast<int>(fraction * bar_width);
  std::string line(label);
  line += " [";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(bar_width - filled), '.');
  line += "]";
  line += tail;
  return line;
}

ProgressBar::ProgressBar(PackConsole& console, std::string label, bool enabled)
    : console_(console), label_(std::move(label)), enabled_(enabled), start_(Clock::now()) {}

void ProgressBar::Finish() {
  if (shown_) Draw("\r\033[K");
  shown_ = false;
  // Unlike Clear, later Updates then draw nothing.
  enabled_ = false;
}

void ProgressBar::Clear() {
  if (shown_) Draw("\r\033[K");
  shown_ = false;
}

void ProgressBar::Update(uint64_t done, uint64_t total) {
  if (!enabled_ || total == 0) return;
  const Clock::time_point now = Clock::now();
  // A shown bar waits kInterval between draws. After Clear, shown_ is false, so the next Update
  // redraws at once.
  if (now - start_ < kDelay || (shown_ && now - last_draw_ < kInterval)) return;
  last_draw_ = now;
  shown_ = true;
  // Asked at every draw, so a resized window gets a line that fits.
  const std::string line = ProgressLine(label_, done, total, StderrTerminalWidth(console_));
  Draw("\r" + line + "\033[K");
}

void ProgressBar::Draw(std::string_view text) {
  console_.Write(StandardStream::kError, text.data(), text.size());
}

}  // namespace qv
