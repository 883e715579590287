// The packer's standard output and standard error as C++ streams over the
// platform's console, with the buffering the packer keeps: standard output
// by lines on a terminal and in blocks of kOutputBlock otherwise (as a C
// runtime buffers it), standard error not at all. Errors are written after
// everything output before them.
#pragma once

#include <atomic>
#include <cstddef>
#include <ostream>
#include <streambuf>

#include "platform/console_buffer.h"
#include "platform/pack_platform.h"

namespace qv {

class StandardStreams {
 public:
  static constexpr size_t kOutputBlock = size_t{1} << 12;

  explicit StandardStreams(PackConsole& console);
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }

  // True once a write to standard output failed because its reader closed
  // the pipe (`list | head`): no fault of the run's.
  bool OutputReaderClosed() const { return out_sink_.reader_closed(); }

 private:
  // One stream of the console, written whole.
  class Sink : public ConsoleSink {
   public:
    Sink(PackConsole& console, StandardStream stream) : console_(console), stream_(stream) {}
    unsigned long WriteAll(std::string_view text) override;
    bool reader_closed() const { return reader_closed_; }

   private:
    PackConsole& console_;
    const StandardStream stream_;
    std::atomic<bool> reader_closed_{false};  // set by whichever thread writes
  };

  // Hands every byte to a buffer at once, so that output and errors, and
  // the progress line written beside them, reach the terminal in the order
  // they are made.
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(ConsoleBuffer& buffer) : buffer_(buffer) {}

   protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type byte) override;
    int sync() override;

   private:
    ConsoleBuffer& buffer_;
  };

  Sink out_sink_;
  Sink err_sink_;
  ConsoleBuffer out_buffer_;
  ConsoleBuffer err_buffer_;
  Buffer out_streambuf_;
  Buffer err_streambuf_;
  std::ostream out_;
  std::ostream err_;
};

}  // namespace qv
