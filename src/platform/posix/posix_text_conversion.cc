// Text conversion on POSIX: the C library's iconv.
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "platform/text_conversion.h"

namespace qv {
namespace {

constexpr size_t kFailed = static_cast<size_t>(-1);

class IconvConverter : public TextConverter {
 public:
  explicit IconvConverter(iconv_t descriptor) : descriptor_(descriptor) {}
  ~IconvConverter() override { iconv_close(descriptor_); }
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  bool Convert(std::string_view text, std::string& out) override {
    // Each text from the initial shift state.
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    out.assign(text.size() * 4 + 16, '\0');
    // iconv takes its input through a pointer to non-const; it only reads.
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    size_t done = 0;
    bool flushing = false;  // the input is converted; the shift state is ended
    for (;;) {
      char* next = out.data() + done;
      size_t out_left = out.size() - done;
      const size_t result = flushing ? iconv(descriptor_, nullptr, nullptr, &next, &out_left)
                                     : iconv(descriptor_, &in, &in_left, &next, &out_left);
      const int error = errno;
      done = out.size() - out_left;
      if (result == kFailed) {
        if (error != E2BIG) break;
        out.resize(out.size() * 2);
        continue;
      }
      // A count of characters converted to something else (some C
      // libraries' way of saying that the target lacks them).
      if (result > 0) break;
      if (flushing) {
        out.resize(done);
        return true;
      }
      flushing = true;
    }
    out.clear();
    return false;
  }

 private:
  iconv_t descriptor_;
};

}  // namespace

OpenedConverter OpenTextConverter(const std::string& from, const std::string& to) {
  OpenedConverter opened;
  const iconv_t descriptor = iconv_open(to.c_str(), from.c_str());
  if (descriptor == reinterpret_cast<iconv_t>(-1)) {
    opened.unknown = errno == EINVAL;
    opened.error = std::strerror(errno);
    return opened;
  }
  opened.converter = std::make_unique<IconvConverter>(descriptor);
  return opened;
}

uint32_t NameCodePageNumber() { return 0; }

}  // namespace qv
