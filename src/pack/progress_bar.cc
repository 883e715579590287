#include "pack/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qv {
namespace {

constexpr int kDefaultWidth = 80;
constexpr int kMinBar = 10;
constexpr int kMaxBar = 50;

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int StderrTerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

std::string ProgressLine(std::string_view label, uint64_t done, uint64_t total, int width) {
  const double fraction =
      total == 0 || done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int percent = static_cast<int>(fraction * 100);
  char text[96];
  std::snprintf(text, sizeof(text), "%3d%%", percent);
  const std::string percentage = text;
  if (width < kNarrowTerminal) return percentage;
  std::snprintf(text, sizeof(text), "  %.1f / %.1f MiB", static_cast<double>(done) / (1 << 20),
                static_cast<double>(total) / (1 << 20));
  std::string tail = " " + percentage + text;
  // One column stays free: writing into the last one may move the cursor.
  const int room = width - 1;
  auto bar_room = [&] {
    return room - static_cast<int>(label.size()) - 3 - static_cast<int>(tail.size());
  };
  if (bar_room() < kMinBar) tail = " " + percentage;
  const int bar_width = std::min(bar_room(), kMaxBar);
  if (bar_width < kMinBar) {
    std::string line = std::string(label) + tail;
    return static_cast<int>(line.size()) <= room ? line : percentage;
  }
  const int filled = static_cast<int>(fraction * bar_width);
  std::string line(label);
  line += " [";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(bar_width - filled), '.');
  line += "]";
  line += tail;
  return line;
}

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled), start_(Clock::now()) {}

void ProgressBar::Finish() {
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
  enabled_ = false;
}

void ProgressBar::Update(uint64_t done, uint64_t total) {
  if (!enabled_ || total == 0) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kDelay || (shown_ && now - last_draw_ < kInterval)) return;
  last_draw_ = now;
  shown_ = true;
  // Asked at every draw, so a resized window gets a line that fits.
  const std::string line = ProgressLine(label_, done, total, StderrTerminalWidth());
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
}

}  // namespace qv
