// A second reading of a deflate stream's structure, without output, that
// holds it to exactly the rules zlib enforces on block headers and codes:
// complete prefix codes (a single one-bit code and an empty distance code
// aside), no more than 286 length and 30 distance codes, no repeat without a
// previous length, an end-of-block code, stored lengths that match their
// complement, no invalid symbols and no distance before the output's start.
// The fast engine is laxer on several of these (it takes incomplete codes),
// so its result may only stand for streams this check accepts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/platform.h"

namespace qv {

class DeflateCheck {
 public:
  enum class State {
    kNeedInput,  // fine so far; wants the next chunk
    kAccepted,   // the last block ended and everything held
    kRejected,   // something zlib would refuse, or the input ran out
  };

  DeflateCheck();
  ~DeflateCheck();
  DeflateCheck(const DeflateCheck&) = delete;
  DeflateCheck& operator=(const DeflateCheck&) = delete;

  // Starts a new raw deflate stream (the zlib header is not part of it).
  void Reset();

  // Adds the next piece of the stream (at most 65,536 bytes); `last` says
  // that nothing follows it. Returns the state reached.
  State Feed(const uint8_t* data, size_t size, bool last);

  State state() const { return state_; }

  // Checks the `size` bytes of raw deflate data at `offset` of `file`, read
  // with ReadAt in pieces, to a verdict (kAccepted or kRejected; a piece
  // that cannot be read is kRejected). Data of `split_minimum` bytes or
  // more are read from two places at once, which takes about half the time
  // on one core. `between` runs after each piece; `cancel` ends the check
  // with kRejected.
  State CheckFile(InputFile& file, uint64_t offset, uint64_t size, uint64_t split_minimum,
                  const std::atomic<bool>& cancel, const std::function<void()>& between);

  // Long enough for two readers to pay: below it, finding the second one's
  // block costs more than it gains.
  static constexpr uint64_t kDefaultSplitMinimum = 1 << 18;

  // After CheckFile accepted: the bits of data up to the last block's end.
  uint64_t end() const { return end_; }
  // After CheckFile: whether the second reader's verdict was used.
  bool second_used() const { return second_used_; }

  struct Impl;

 private:
  uint64_t end_ = 0;
  bool second_used_ = false;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Impl> helper_;  // the second reader, made on first use
  State state_ = State::kNeedInput;
};

}  // namespace qv
