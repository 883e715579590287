// A second reading of a deflate stream's structure, without output, that
// holds it to exactly the rules zlib enforces on block headers and codes:
// complete prefix codes (a single one-bit code and an empty distance code
// aside), no more than 286 length and 30 distance codes, no repeat without a
// previous length, an end-of-block code, stored lengths that match their
// complement, no invalid symbols and no distance before the output's start.
// The ISA-L engine is laxer on several of these (it takes incomplete codes),
// so its result may only stand for streams this check accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv {
namespace deflate_format {
struct Reader;  // one reading position through a stream (deflate_reader.h)
}  // namespace deflate_format

// The check works on bytes alone; whoever drives it reads them. Two ways:
//
// One reader, fed in order (a stream that arrives chunk by chunk):
//   check.Reset();
//   while (check.Feed(chunk, size, last) == State::kNeedInput) { next chunk }
//
// A whole stream of known size, read where the check asks, from one place
// or, for long streams, two (see "Two readers" in deflate_check.cc):
//   check.Start(size, split_minimum);
//   DeflateCheck::Piece piece;
//   while (check.Wants(&piece)) check.Loaded(read piece.size bytes at piece.offset into piece.to);
//   then check.state(), check.end().
class DeflateCheck {
 public:
  enum class State {
    kNeedInput,  // fine so far; wants more of the stream
    kAccepted,   // the last block ended and everything held
    kRejected,   // something zlib would refuse, or the input ran out
  };

  // Where the next bytes go: `size` bytes of the stream from `offset`
  // (counted from the stream's first byte), into `to`.
  struct Piece {
    uint64_t offset = 0;
    size_t size = 0;
    uint8_t* to = nullptr;
  };

  DeflateCheck();
  ~DeflateCheck();
  DeflateCheck(const DeflateCheck&) = delete;
  DeflateCheck& operator=(const DeflateCheck&) = delete;

  // Starts a new raw deflate stream (the zlib header is not part of it),
  // to be fed in order.
  void Reset();

  // Adds the next piece of the stream (at most 65,536 bytes); `last` says
  // that nothing follows it. Returns the state reached.
  State Feed(const uint8_t* data, size_t size, bool last);

  // Starts checking a stream of `size` bytes that the caller reads as
  // Wants asks. From `split_minimum` bytes on it is read from two places
  // at once, which takes about two thirds of the time of one reader.
  // Start itself never allocates: the memory of a second reader is taken
  // by Prepare, on whichever thread calls it; without it the stream is
  // read from one place, to the same verdict.
  void Start(uint64_t size, uint64_t split_minimum = kDefaultSplitMinimum);
  // Takes the memory a Start with these arguments reads with, so that the
  // check can then run where nothing may allocate. Throws std::bad_alloc.
  void Prepare(uint64_t size, uint64_t split_minimum = kDefaultSplitMinimum);
  // Runs the check as far as the bytes at hand allow. True when it wants a
  // piece, described in `*piece`; false once the verdict is in.
  bool Wants(Piece* piece);
  // Tells how many bytes went into the piece: fewer than asked for count as
  // the end of the data there.
  void Loaded(size_t size);

  State state() const { return state_; }

  // Long enough for two readers to pay: below it, finding the second one's
  // block costs more than it gains.
  static constexpr uint64_t kDefaultSplitMinimum = 1 << 18;

  // After Start's check accepted: the bits of data up to the last block's end.
  uint64_t end() const { return end_; }
  // After Start's check: whether the second reader's verdict was used.
  bool second_used() const { return second_used_; }

 private:
  // A reader and the part of the stream it reads, from `next` to `end`.
  struct Source {
    deflate_format::Reader* reader = nullptr;
    uint64_t next = 0;
    uint64_t end = 0;
    bool last() const { return next == end; }
  };
  void Advance();
  void LoadFailed(Source& source);
  void DropSecond();

  State state_ = State::kNeedInput;
  uint64_t end_ = 0;
  bool second_used_ = false;
  std::unique_ptr<deflate_format::Reader> first_reader_;
  std::unique_ptr<deflate_format::Reader> second_reader_;  // made by Prepare
  Source first_;
  Source second_;
  bool pairing_ = false;       // the second reader's verdict may still count
  bool second_done_ = false;   // the second reader reached the stream's end
  bool finding_ = false;       // the second reader looks for its block
  Source* pending_ = nullptr;  // the source whose piece Wants gave out
  size_t wanted_ = 0;
};

}  // namespace qv
