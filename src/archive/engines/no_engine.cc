// FastInflateEngine when the program is built for zlib alone: never used.
#include "archive/fast_inflate_engine.h"

#include <zlib.h>

namespace qv {

struct FastInflateEngine::State {};

FastInflateEngine::FastInflateEngine() = default;
FastInflateEngine::~FastInflateEngine() = default;

bool FastInflateEngine::Available() { return false; }

void FastInflateEngine::Reset(bool) {}

uint32_t FastInflateEngine::Adler32(uint32_t adler, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(adler32_z(adler, data, size));
}

FastInflateEngine::Step FastInflateEngine::Decode(const uint8_t**, uint32_t*, uint8_t*,
                                                  uint32_t*) {
  return Step::kFailed;
}

}  // namespace qv
