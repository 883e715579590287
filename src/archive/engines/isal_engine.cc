// IsalEngine over Intel ISA-L's igzip inflate.
#include <isa-l/igzip_lib.h>

#include "archive/isal_engine.h"

namespace qv {

struct IsalEngine::State {
  inflate_state isal;  // about 80 KiB: kept for the whole run, never per entry
};

IsalEngine::IsalEngine() : state_(std::make_unique<State>()) {
  isal_inflate_init(&state_->isal);
}

IsalEngine::~IsalEngine() = default;

bool IsalEngine::Available() { return true; }

void IsalEngine::Reset(bool raw) {
  isal_inflate_reset(&state_->isal);
  // Unless raw, the zlib wrapper is parsed and its Adler-32 verified by the
  // engine; the history is the full 32 KiB, as zlib keeps it whatever the
  // header says.
  state_->isal.crc_flag = raw ? ISAL_DEFLATE : ISAL_ZLIB;
  state_->isal.hist_bits = 0;
}

uint32_t IsalEngine::Adler32(uint32_t adler, const uint8_t* data, size_t size) {
  return isal_adler32(adler, data, size);
}

IsalEngine::Step IsalEngine::Decode(const uint8_t** next_in, uint32_t* avail_in,
                                                  uint8_t* out, uint32_t* avail_out) {
  inflate_state& s = state_->isal;
  s.next_in = const_cast<uint8_t*>(*next_in);
  s.avail_in = *avail_in;
  s.next_out = out;
  s.avail_out = *avail_out;
  const int result = isal_inflate(&s);
  *next_in = s.next_in;
  *avail_in = s.avail_in;
  *avail_out = s.avail_out;
  // ISAL_NEED_DICT is positive but ends the stream for us as much as an error.
  if (result != ISAL_DECOMP_OK) return Step::kFailed;
  return s.block_state == ISAL_BLOCK_FINISH ? Step::kFinished : Step::kMore;
}

}  // namespace qv
