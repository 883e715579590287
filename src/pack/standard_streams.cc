/*
 * Joins the packer's two ostreams to the console: each streambuf hands bytes to a ConsoleBuffer,
 * which pushes them to a Sink that writes through PackConsole. Standard output is buffered by
 * lines on a terminal and in whole kOutputBlock blocks otherwise; standard error goes out at each
 * write.
 */
#include "pack/standard_streams.h"

namespace qv {

unsigned long StandardStreams::Sink::WriteAll(std::string_view text) {
  // The console gives no code; any nonzero value says it failed.
  if (console_.Write(stream_, text.data(), text.size()) == text.size()) return 0;
  if (console_.ReaderClosed(stream_)) reader_closed_ = true;
  return 1;
}

std::streamsize StandardStreams::Buffer::xsputn(const char* data, std::streamsize count) {
  // A failed write reports zero bytes taken, which makes the ostream set badbit.
  return buffer_.Write(std::string_view(data, static_cast<size_t>(count))) == 0 ? count : 0;
}

StandardStreams::Buffer::int_type StandardStreams::Buffer::overflow(int_type byte) {
  if (traits_type::eq_int_type(byte, traits_type::eof())) {
    return buffer_.Flush() == 0 ? traits_type::not_eof(byte) : traits_type::eof();
  }
  const char c = traits_type::to_char_type(byte);
  return buffer_.Write(std::string_view(&c, 1)) == 0 ? byte : traits_type::eof();
}

int StandardStreams::Buffer::sync() { return buffer_.Flush() == 0 ? 0 : -1; }

StandardStreams::StandardStreams(PackConsole& console)
    : out_sink_(console, StandardStream::kOutput),
      err_sink_(console, StandardStream::kError),
      out_buffer_(out_sink_,
                  console.IsInteractive(StandardStream::kOutput) ? ConsolePush::kLines
                                                                 : ConsolePush::kWholeBlocks,
                  kOutputBlock),
      err_buffer_(err_sink_, ConsolePush::kEveryWrite, 0),
      out_streambuf_(out_buffer_),
      err_streambuf_(err_buffer_),
      out_(&out_streambuf_),
      err_(&err_streambuf_) {
  // Tying flushes standard output before each error is written, so errors come after the output
  // made before them.
  err_.tie(&out_);
  err_.setf(std::ios_base::unitbuf);
}

}  // namespace qv
