#include "pack/progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace qv {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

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
  const double fraction = done >= total ? 1.0 : static_cast<double>(done) / total;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%  %.1f / %.1f MiB\033[K", label_.c_str(), bar.c_str(),
               static_cast<int>(fraction * 100), static_cast<double>(done) / (1 << 20),
               static_cast<double>(total) / (1 << 20));
  std::fflush(stderr);
}

}  // namespace qv
