/*
 * Buffers console text and pushes it to a ConsoleSink under one mutex. Write appends and pushes
 * what the ConsolePush rule says is due, and Flush pushes everything. Both go through PushOut,
 * which first hands back any failure the flusher thread stored in pending_error_, dropping what
 * waits, and otherwise writes. The flusher, started only for kBlocks with a positive interval,
 * wakes each interval and writes whatever waits until the destructor sets stopping_.
 * BufferedConsole turns a nonzero code into a fatal EInOutError.
 */
#include "platform/console_buffer.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/fatal_error.h"

namespace qv {

ConsoleBuffer::ConsoleBuffer(ConsoleSink& sink, ConsolePush push, size_t block,
                             std::chrono::milliseconds flush_interval)
    : sink_(sink), push_(push), block_(block) {
  buffer_.reserve(block_);
  if (push_ != ConsolePush::kBlocks || flush_interval.count() <= 0) return;
  try {
    flusher_ = std::thread([this, flush_interval] { FlushPeriodically(flush_interval); });
  } catch (const std::system_error&) {
    // No thread to be had (a low process or memory limit): the output
    // still goes out by size and at each Flush.
  }
}

ConsoleBuffer::~ConsoleBuffer() {
  if (!flusher_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set under the mutex so that the flusher's wait predicate cannot miss it between
    // its check and its sleep.
    stopping_ = true;
  }
  stop_requested_.notify_one();
  flusher_.join();
}

unsigned long ConsoleBuffer::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  buffer_.append(text);
  // A failure left by the flusher is returned now, and everything that waits, this text included,
  // is dropped.
  if (pending_error_ != 0) return PushOut();
  switch (push_) {
    case ConsolePush::kEveryWrite:
      return PushOut();
    case ConsolePush::kBlocks:
      return buffer_.size() >= block_ ? PushOut() : 0;
    case ConsolePush::kLines:
      // With "ab\ncd" waiting, rfind gives 2, so the three bytes "ab\n" go out and "cd" waits.
      return text.find('\n') != std::string_view::npos ? PushOut(buffer_.rfind('\n') + 1) : 0;
    case ConsolePush::kWholeBlocks:
      // With a block of 4096 and 9000 bytes waiting, 8192 go out and 808 wait.
      return buffer_.size() >= block_ ? PushOut(buffer_.size() / block_ * block_) : 0;
  }
  return 0;
}

unsigned long ConsoleBuffer::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  return PushOut();
}

unsigned long ConsoleBuffer::PushOut(size_t count) {
  const unsigned long error = pending_error_;
  pending_error_ = 0;
  if (error == 0) return WriteOutBuffer(count);
  buffer_.clear();
  return error;
}

unsigned long ConsoleBuffer::WriteOutBuffer(size_t count) {
  count = std::min(count, buffer_.size());
  const unsigned long error = count == 0 ? 0 : sink_.WriteAll(std::string_view(buffer_).substr(0, count));
  if (error != 0 || count == buffer_.size()) {
    buffer_.clear();
  } else {
    buffer_.erase(0, count);
  }
  return error;
}

// Runs beside the program. The program's own writes stay buffered; this
// only bounds how long a line can wait.
void ConsoleBuffer::FlushPeriodically(std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_requested_.wait_for(lock, interval, [this] { return stopping_; })) {
    if (!buffer_.empty() && pending_error_ == 0) pending_error_ = WriteOutBuffer(buffer_.size());
  }
}

BufferedConsole::BufferedConsole(ConsoleSink& sink, bool interactive,
                                 std::string (*failure_text)(unsigned long code))
    : failure_text_(failure_text),
      buffer_(sink, interactive ? ConsolePush::kEveryWrite : ConsolePush::kBlocks,
              kConsoleBufferSize, interactive ? std::chrono::milliseconds(0) : kFlushInterval) {}

void BufferedConsole::Write(std::string_view text) { RaiseOn(buffer_.Write(text)); }

void BufferedConsole::Flush() { RaiseOn(buffer_.Flush()); }

void BufferedConsole::RaiseOn(unsigned long error) {
  if (error != 0) RaiseFatal(FatalKind::EInOutError, failure_text_(error));
}

}  // namespace qv
