// IsalEngine when the program is built for zlib alone: never used.
#include "archive/isal_engine.h"

#include <zlib.h>

namespace qv {

struct IsalEngine::State {};

IsalEngine::IsalEngine() = default;
IsalEngine::~IsalEngine() = default;

bool IsalEngine::Available() { return false; }

void IsalEngine::Reset(bool) {}

uint32_t IsalEngine::Adler32(uint32_t adler, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(adler32_z(adler, data, size));
}

IsalEngine::Step IsalEngine::Decode(const uint8_t**, uint32_t*, uint8_t*,
                                                  uint32_t*) {
  return Step::kFailed;
}

}  // namespace qv
