// FastInflateEngine when the program is built for zlib alone: never used.
#include "archive/fast_inflate_engine.h"

namespace qv {

struct FastInflateEngine::State {};

FastInflateEngine::FastInflateEngine() = default;
FastInflateEngine::~FastInflateEngine() = default;

bool FastInflateEngine::Available() { return false; }

void FastInflateEngine::Reset() {}

FastInflateEngine::Step FastInflateEngine::Decode(const uint8_t**, uint32_t*, uint8_t*,
                                                  uint32_t*) {
  return Step::kFailed;
}

}  // namespace qv
