// Inflates a raw deflate stream in one pass under exactly the rules the
// structure check holds a stream to (deflate_check.cc lists them, each with
// zlib's refusal): the check's reader decodes the block headers, codes and
// symbols, and this writes the bytes they stand for as it goes. So where it
// finishes a stream, zlib finishes it too, with the same bytes; whatever it
// refuses is left to zlib, for zlib's own verdict and words. One pass does
// what the ISA-L engine and the check do in two.
//
//   inflater.Reset();
//   inflater.SetOutput(buffer, buffer, buffer + capacity);
//   switch (RunOnePass(inflater, last, feed, full)) {
//     // feed: copies the next piece to InputRoom(size); InputAdded(size)
//     // full: takes the bytes written; Slide() or SetOutput(...)
//     case kDone: ReadStoredAdler(inflater, more, feed, &value) ...
//   }
//
// Every way that inflates with it (the one pass on either thread, the
// split at flush points) drives it through RunOnePass and reads the check
// value through ReadStoredAdler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/deflate_reader.h"

namespace qv {

class ExactInflater {
 public:
  enum class Result {
    kNeedInput,   // fine so far; wants the next piece of the stream
    kOutputFull,  // fine so far; wants room for more output
    kDone,        // the last block ended and everything held
    kRefused,     // something zlib would refuse, or the input ran out
    kArrived,     // fine so far; at a block header at or past StopAt's bit
  };

  // Room a full match needs at the end of the output, with the bytes its
  // 16-byte copy steps may write past its end.
  static constexpr size_t kMatchRoom = 258 + 16;
  // The farthest a distance reaches: the history a caller keeps in front of
  // the output position once that much has been written.
  static constexpr size_t kHistory = deflate_format::kWindowSize;

  // Starts a new stream, with no data held.
  void Reset();
  // Starts reading a stream at `bit` (counted from its first bit), where a
  // block header is taken to begin; the input added next starts with the
  // stream's byte that holds that bit. No output is held: the caller sets
  // it, with whatever history it knows.
  void ResumeAt(uint64_t bit);
  // Run stops with kArrived at the first block header whose bit is `bit` or
  // later (none: the default).
  void StopAt(uint64_t bit) { stop_at_ = bit; }

  // Room for the next `size` bytes (at most 65,536) of the stream, to be
  // counted by InputAdded; only at the start or after kNeedInput. nullptr
  // when too much is left unread, which a caller that adds only after
  // kNeedInput never meets.
  uint8_t* InputRoom(size_t size) { return reader_.MakeRoom(size); }
  void InputAdded(size_t size) { reader_.Added(size); }

  // Output goes from `at` up to `end`. The bytes from `history` to `at` are
  // the stream's output just before `at`: all of it so far, or at least its
  // last kHistory bytes. A distance that reaches before `history` is refused,
  // so with all the output there that is zlib's "too far back".
  void SetOutput(uint8_t* history, uint8_t* at, uint8_t* end) {
    history_ = history;
    out_ = at;
    end_ = end;
  }
  // Moves the last kHistory bytes written (or all, if fewer) to the start
  // of [`buffer`, `end`) and goes on writing after them.
  void Slide(uint8_t* buffer, uint8_t* end);

  // Decodes as far as the input and the output room allow; `last` says
  // that no more input follows what was added.
  Result Run(bool last);

  // Where the next byte goes.
  uint8_t* output() const { return out_; }
  // After kDone: the stream's bits up to the end of its last block; after
  // kArrived: the bit where that block header starts.
  uint64_t end_bit() const { return reader_.Position(); }
  // The last block header reached: its bit, and the output position then
  // (until the output moves). The output before it is that of whole blocks.
  uint64_t header_bit() const { return header_bit_; }
  uint8_t* header_output() const { return header_output_; }
  // After kDone: the bytes held from the first whole byte after the last
  // block on (where zlib reads its check value), and how many there are.
  const uint8_t* After(size_t* held) const {
    const size_t at = static_cast<size_t>((reader_.bit + 7) >> 3);
    *held = at < reader_.length ? reader_.length - at : 0;
    return reader_.buffer + at;
  }

 private:
  // The symbol loop while the input and the output have room for a whole
  // symbol each: true when it stopped for lack of either, false at a symbol
  // the careful way has to take.
  bool FastSymbols();

  deflate_format::Reader reader_;
  uint8_t* history_ = nullptr;
  uint8_t* out_ = nullptr;
  uint8_t* end_ = nullptr;
  uint64_t stop_at_ = ~uint64_t{0};
  uint64_t header_bit_ = 0;
  uint8_t* header_output_ = nullptr;
};

// Runs `inflater` until the stream ends (kDone), it refuses (kRefused) or
// it arrives at its stop (kArrived). After kNeedInput `feed()` adds the
// next piece of the stream, after kOutputFull `full()` takes the output and
// makes room; either answering false ends the run with that result.
// `last()`: no input follows what was added.
template <typename Last, typename Feed, typename Full>
ExactInflater::Result RunOnePass(ExactInflater& inflater, const Last& last, const Feed& feed,
                                 const Full& full) {
  for (;;) {
    const ExactInflater::Result result = inflater.Run(last());
    if (result == ExactInflater::Result::kNeedInput) {
      if (!feed()) return result;
    } else if (result == ExactInflater::Result::kOutputFull) {
      if (!full()) return result;
    } else {
      return result;
    }
  }
}

// After kDone: the Adler-32 stored after the stream. zlib reads it from the
// first whole byte after the last block, as far into the entry's data as it
// needs: when fewer than four bytes are held and `more` input follows,
// `feed()` adds the next piece. False when the four bytes cannot be had.
template <typename Feed>
bool ReadStoredAdler(const ExactInflater& inflater, bool more, const Feed& feed, uint32_t* value) {
  size_t held = 0;
  const uint8_t* stored = inflater.After(&held);
  if (held < 4 && more) {
    if (!feed()) return false;
    stored = inflater.After(&held);
  }
  if (held < 4) return false;
  *value = uint32_t{stored[0]} << 24 | uint32_t{stored[1]} << 16 | uint32_t{stored[2]} << 8 |
           uint32_t{stored[3]};
  return true;
}

}  // namespace qv
