// A second reading of a deflate stream's structure, without output, that
// holds it to exactly the rules zlib enforces on block headers and codes:
// complete prefix codes (a single one-bit code and an empty distance code
// aside), no more than 286 length and 30 distance codes, no repeat without a
// previous length, an end-of-block code, stored lengths that match their
// complement, no invalid symbols and no distance before the output's start.
// The fast engine is laxer on several of these (it takes incomplete codes),
// so its result may only stand for streams this check accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  State state_ = State::kNeedInput;
};

}  // namespace qv
