// Standard output held in a buffer of the program's and pushed out through
// one write call of the system's (ConsoleSink): the buffering both programs
// use, and the thread that bounds how long buffered text waits, on every
// system alike. No system call is made here; the backends give the sinks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"

namespace qv {

// One stream of the system, written whole: what a backend gives.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // Writes all of `text`, in as many system calls as it takes; 0, or the
  // system's code for the failure that stopped it (never 0 for a write
  // that stored nothing).
  virtual unsigned long WriteAll(std::string_view text) = 0;
};

// When buffered text goes out.
enum class ConsolePush {
  kEveryWrite,   // at each Write
  kBlocks,       // all of it, once a block's worth waits
  // As a C runtime buffers a stream: at a Write that holds a line end, up
  // to the last line end (kLines); once a block's worth waits, as many
  // whole blocks as wait (kWholeBlocks). The rest waits.
  kLines,
  kWholeBlocks,
};

// Text for the sink, buffered as `push` says; with kBlocks and a nonzero
// `flush_interval`, a thread of its own also pushes out whatever waits at
// least that often, so that a reader of a pipe sees the lines while the
// program is busy. A write that fails on that thread is given by the next
// Write or Flush. Where no thread can be started the buffer works without
// one. Safe to use from one thread besides its own flusher.
class ConsoleBuffer {
 public:
  ConsoleBuffer(ConsoleSink& sink, ConsolePush push, size_t block,
                std::chrono::milliseconds flush_interval = std::chrono::milliseconds(0));
  ~ConsoleBuffer();
  ConsoleBuffer(const ConsoleBuffer&) = delete;
  ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

  // Adds `text` and pushes out what the rule says is due. 0, or the code of
  // a failed write (this one's or the flusher's since the last call); what
  // waited is dropped then.
  unsigned long Write(std::string_view text);
  // Pushes out everything that waits; 0 or the code of a failed write.
  unsigned long Flush();

  // Whether the flusher thread runs (for the tests).
  bool HasFlusher() const { return flusher_.joinable(); }

 private:
  // All with mutex_ held. PushOut writes the first `count` bytes that wait
  // (all of them by default), or drops them all after a failed write.
  unsigned long PushOut(size_t count = std::string::npos);
  unsigned long WriteOutBuffer(size_t count);
  void FlushPeriodically(std::chrono::milliseconds interval);

  ConsoleSink& sink_;
  const ConsolePush push_;
  const size_t block_;
  std::mutex mutex_;
  std::string buffer_;
  unsigned long pending_error_ = 0;  // a failed write of the flushing thread
  bool stopping_ = false;
  std::condition_variable stop_requested_;
  std::thread flusher_;
};

// The unpacker's standard output: every write shown at once on a terminal
// or console (`interactive`); elsewhere in blocks of kConsoleBufferSize and
// by the flusher every kFlushInterval. A failed write raises EInOutError
// with `failure_text`'s words for the system's code.
class BufferedConsole : public Console {
 public:
  static constexpr size_t kConsoleBufferSize = size_t{1} << 16;
  static constexpr std::chrono::milliseconds kFlushInterval{50};

  BufferedConsole(ConsoleSink& sink, bool interactive,
                  std::string (*failure_text)(unsigned long code));
  void Write(std::string_view text) override;
  void Flush() override;

 private:
  void RaiseOn(unsigned long error);

  std::string (*const failure_text_)(unsigned long code);
  ConsoleBuffer buffer_;
};

}  // namespace qv
