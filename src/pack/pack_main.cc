// quenvadrix-pack: creates, lists and verifies archives.
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "pack/pack_command.h"
#include "pack/progress_bar.h"
#include "platform/pack_platform.h"

namespace {

// A stream buffer that hands every byte straight to a standard stream of the
// platform, which does the buffering; so output and errors, and the progress
// line written beside them, reach the terminal in the order they are made.
class StandardStreamBuffer : public std::streambuf {
 public:
  StandardStreamBuffer(qv::PackConsole& console, qv::StandardStream stream)
      : console_(console), stream_(stream) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    return static_cast<std::streamsize>(
        console_.Write(stream_, data, static_cast<size_t>(count)));
  }
  int_type overflow(int_type byte) override {
    if (traits_type::eq_int_type(byte, traits_type::eof())) {
      return console_.Flush(stream_) ? traits_type::not_eof(byte) : traits_type::eof();
    }
    const char c = traits_type::to_char_type(byte);
    return console_.Write(stream_, &c, 1) == 1 ? byte : traits_type::eof();
  }
  int sync() override { return console_.Flush(stream_) ? 0 : -1; }

 private:
  qv::PackConsole& console_;
  const qv::StandardStream stream_;
};

}  // namespace

int main(int argc, char** argv) {
  const qv::PackPlatform platform = qv::SystemPackPlatform();
  platform.console.RemovePendingArchiveOnInterrupt();
  StandardStreamBuffer out_buffer(platform.console, qv::StandardStream::kOutput);
  StandardStreamBuffer err_buffer(platform.console, qv::StandardStream::kError);
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);
  // Errors are written at once, after everything output before them.
  err.tie(&out);
  err.setf(std::ios_base::unitbuf);
  const std::vector<std::string> args = qv::PackArguments(argc, argv);
  const int code =
      qv::RunPackCommand(platform, args, out, err, qv::StderrIsTerminal(platform.console));
  out.flush();
  if (!out) {
    err << "quenvadrix-pack: cannot write to standard output\n";
    return qv::kExitFailure;
  }
  return code;
}
