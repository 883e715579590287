#include "archive/exact_inflate.h"

#include <cstring>

namespace qv {

using deflate_format::EntryExtra;
using deflate_format::EntryKind;
using deflate_format::EntryLength;
using deflate_format::EntryTotal;
using deflate_format::EntryValue;
using deflate_format::IsFastLiteral;
using deflate_format::kFastFlag;
using deflate_format::kMargin;
using deflate_format::kSymbolMargin;
using deflate_format::Load64;
using deflate_format::LowBits;
using deflate_format::Reader;

namespace {

// Copies a match of `length` bytes from `distance` back, in steps that may
// write up to 15 bytes past its end.
inline uint8_t* CopyMatch(uint8_t* out, uint32_t distance, uint32_t length) {
  const uint8_t* from = out - distance;
  uint8_t* const stop = out + length;
  if (distance >= 16) {
    do {
      std::memcpy(out, from, 16);
      out += 16;
      from += 16;
    } while (out < stop);
  } else if (distance >= 8) {
    do {
      std::memcpy(out, from, 8);
      out += 8;
      from += 8;
    } while (out < stop);
  } else if (distance == 1) {
    uint64_t pattern = 0x0101010101010101ull * from[0];
    do {
      std::memcpy(out, &pattern, 8);
      out += 8;
    } while (out < stop);
  } else {
    do {
      *out++ = *from++;
    } while (out < stop);
  }
  return stop;
}

}  // namespace

void ExactInflater::Reset() {
  reader_.Restart();
  history_ = out_ = end_ = nullptr;
  stop_at_ = ~uint64_t{0};
  header_bit_ = 0;
  header_output_ = nullptr;
}

void ExactInflater::ResumeAt(uint64_t bit) {
  Reset();
  // The buffer starts at the byte that holds `bit`; MakeRoom keeps the
  // reading position's bit within its byte.
  reader_.base = bit & ~uint64_t{7};
  reader_.bit = bit & 7;
  header_bit_ = bit;
}

void ExactInflater::Slide(uint8_t* buffer, uint8_t* end) {
  const size_t written = static_cast<size_t>(out_ - history_);
  const size_t keep = written < kHistory ? written : kHistory;
  std::memmove(buffer, out_ - keep, keep);
  history_ = buffer;
  out_ = buffer + keep;
  end_ = end;
}

bool ExactInflater::FastSymbols() {
  Reader& r = reader_;
  if (r.length < kSymbolMargin) return true;
  const uint8_t* in = r.buffer + (r.bit >> 3);
  const uint8_t* const in_end = r.buffer + (r.length - kSymbolMargin);
  if (in > in_end) return true;
  if (static_cast<size_t>(end_ - out_) < kMatchRoom) return false;
  uint8_t* out = out_;
  uint8_t* const out_end = end_ - kMatchRoom;
  const uint8_t* const history = history_;
  const uint32_t* const literals = r.literals.fast;
  const uint64_t literal_mask = r.literals.mask;
  const uint32_t* const distances = r.distances.fast;
  const uint64_t distance_mask = r.distances.mask;

  uint64_t bits = 0;
  uint32_t count = 0;
  // Keeps at least 56 bits in `bits`: a literal or length with its extra
  // bits and a distance with its extra bits take at most 48.
  auto refill = [&] {
    bits |= Load64(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
  };
  refill();
  bits >>= r.bit & 7;
  count -= static_cast<uint32_t>(r.bit & 7);

  // `entry` is always the table entry of the symbol at the low end of
  // `bits`, looked up before the work on the last symbol is finished, so
  // that the lookup's latency overlaps it. Every entry the loop consumes
  // has a code of at most kFastBits bits, so after a refill (56 bits) three
  // literals (33 bits) or a length and a distance with their extra bits
  // (16 + 24 bits) leave at least kFastBits valid bits for that lookup. A
  // refill only adds bits above `count`, so it leaves the entry valid.
  uint32_t entry = literals[bits & literal_mask];
  bool for_input = false;
  for (;;) {
    refill();
    if (in > in_end) {
      for_input = true;
      break;
    }
    if (out > out_end) break;
    if (IsFastLiteral(entry)) {
      // Up to three literals a refill (a literal has no extra bits: its
      // shift count is its code length).
      uint32_t literal = EntryValue(entry);
      bits >>= EntryTotal(entry);
      count -= EntryTotal(entry);
      entry = literals[bits & literal_mask];
      *out++ = static_cast<uint8_t>(literal);
      if (!IsFastLiteral(entry)) continue;
      literal = EntryValue(entry);
      bits >>= EntryTotal(entry);
      count -= EntryTotal(entry);
      entry = literals[bits & literal_mask];
      *out++ = static_cast<uint8_t>(literal);
      if (!IsFastLiteral(entry)) continue;
      literal = EntryValue(entry);
      bits >>= EntryTotal(entry);
      count -= EntryTotal(entry);
      entry = literals[bits & literal_mask];
      *out++ = static_cast<uint8_t>(literal);
      continue;
    }
    // The end of the block, an invalid or a long code: the careful way.
    if ((entry & kFastFlag) == 0) break;
    const uint64_t after_length = bits >> EntryTotal(entry);
    const uint32_t length = EntryValue(entry) + static_cast<uint32_t>(LowBits(
                                                    bits >> EntryLength(entry), EntryExtra(entry)));
    const uint32_t distance_entry = distances[after_length & distance_mask];
    if ((distance_entry & kFastFlag) == 0) break;
    const uint32_t distance =
        EntryValue(distance_entry) +
        static_cast<uint32_t>(
            LowBits(after_length >> EntryLength(distance_entry), EntryExtra(distance_entry)));
    // Before the output's start: the careful way refuses it.
    if (distance > static_cast<size_t>(out - history)) break;
    bits = after_length >> EntryTotal(distance_entry);
    count -= EntryTotal(entry) + EntryTotal(distance_entry);
    entry = literals[bits & literal_mask];
    out = CopyMatch(out, distance, length);
  }
  r.bit = static_cast<uint64_t>(in - r.buffer) * 8 - count;
  out_ = out;
  return for_input;
}

ExactInflater::Result ExactInflater::Run(bool last) {
  Reader& r = reader_;
  while (r.phase != Reader::Phase::kDone) {
    switch (r.phase) {
      case Reader::Phase::kStored: {
        const uint64_t bytes = r.BitsLeft() / 8;
        uint64_t step = bytes < r.stored_left ? bytes : r.stored_left;
        const size_t room = static_cast<size_t>(end_ - out_);
        if (step > room) step = room;
        std::memcpy(out_, r.buffer + (r.bit >> 3), static_cast<size_t>(step));
        out_ += step;
        r.bit += step * 8;
        r.stored_left -= static_cast<uint32_t>(step);
        if (r.stored_left > 0) {
          if (out_ == end_) return Result::kOutputFull;
          return last ? Result::kRefused : Result::kNeedInput;
        }
        r.EndBlock();
        break;
      }
      case Reader::Phase::kBlockHeader:
        header_bit_ = r.Position();
        header_output_ = out_;
        if (header_bit_ >= stop_at_) return Result::kArrived;
        if (!last && r.BitsLeft() < kMargin * 8) return Result::kNeedInput;
        if (!r.BlockHeader()) return Result::kRefused;
        break;
      case Reader::Phase::kCodes: {
        if (FastSymbols() && !last) return Result::kNeedInput;
        // Input for a whole symbol is at hand (or none will come): the
        // symbol the loop left, or one it had no output room for.
        const uint64_t start = r.bit;
        uint32_t entry = r.Decode(r.literals);
        if (entry == 0 || EntryKind(entry) == deflate_format::kInvalid) return Result::kRefused;
        if (EntryKind(entry) == deflate_format::kEndOfBlock) {
          r.EndBlock();
          break;
        }
        if (EntryKind(entry) == deflate_format::kPlain) {
          if (out_ == end_) {
            r.bit = start;
            return Result::kOutputFull;
          }
          *out_++ = static_cast<uint8_t>(EntryValue(entry));
          break;
        }
        uint32_t extra;
        if (!r.Bits(static_cast<int>(EntryExtra(entry)), &extra)) return Result::kRefused;
        const uint32_t length = EntryValue(entry) + extra;
        entry = r.Decode(r.distances);
        if (entry == 0 || EntryKind(entry) == deflate_format::kInvalid) return Result::kRefused;
        if (!r.Bits(static_cast<int>(EntryExtra(entry)), &extra)) return Result::kRefused;
        const uint32_t distance = EntryValue(entry) + extra;
        if (distance > static_cast<size_t>(out_ - history_)) return Result::kRefused;
        if (static_cast<size_t>(end_ - out_) < length) {
          r.bit = start;
          return Result::kOutputFull;
        }
        for (uint32_t i = 0; i < length; ++i, ++out_) *out_ = out_[-static_cast<ptrdiff_t>(distance)];
        break;
      }
      case Reader::Phase::kDone:
        break;
    }
  }
  return Result::kDone;
}

}  // namespace qv
