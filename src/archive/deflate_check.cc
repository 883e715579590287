#include "archive/deflate_check.h"

#include <algorithm>
#include <cstring>

#include "archive/deflate_reader.h"

// How this check stands in for zlib, and why two readers give one reader's
// verdict.
//
// The rules. zlib (inflate.c, inftrees.c) refuses a stream for exactly
// these faults in block headers and codes; each is mirrored here:
//
//   zlib's refusal                        mirrored in
//   ------------------------------------  -----------------------------------
//   invalid block type (BTYPE 3)          BlockHeader: default case
//   invalid stored block lengths          BlockHeader: LEN != ~NLEN
//   too many length or distance symbols   ReadDynamicHeader: HLIT > 29, HDIST > 29
//   invalid code lengths set              PrefixCode::Build(kCodeLengths):
//                                         over-subscribed or incomplete
//   invalid bit length repeat             ReadDynamicHeader: code 16 first, or a
//                                         repeat past HLIT + HDIST
//   invalid code -- missing end-of-block  ReadDynamicHeader: length of 256 is 0
//   invalid literal/lengths set           PrefixCode::Build(kLiterals):
//                                         over-subscribed, or incomplete unless
//                                         one code of one bit
//   invalid distances set                 PrefixCode::Build(kDistances): the
//                                         same, but an empty code is accepted
//   invalid literal/length code           Meaning: symbols 286 and 287 (fixed
//                                         code) are kInvalid; Lookup gives 0
//                                         for a pattern without a symbol
//   invalid distance code                 Meaning: distance symbols 30 and 31
//   invalid distance too far back         a distance beyond the output so far
//                                         (FastCursor::Step<true>, Symbol)
//   (input ends before the last block)    kNeedInput, kRejected once `last`
//
// Bytes after the last block are not looked at, as zlib reads its check
// value there and nothing else; the caller compares that value.
//
// The reader (deflate_reader.h) keeps its data in a buffer of its own, and
// the prefix codes are built as zlib judges them (prefix_code.h).
//
// Two readers. A long stream may be read from two places at once: the
// first reader from the start, the second from the first dynamic block
// header it finds (FindDynamicBlock) in the second half. The argument that
// the verdict is still exactly one reader's:
//   1. Only the first reader can reject. The second reader's refusals,
//      its running out of data and any place where the two disagree only
//      drop it (DropSecond); the first then reads on alone.
//   2. From a block header on, the reading depends on the bit position
//      alone, apart from the distance check: the header, codes and
//      symbols that follow are decoded the same whoever reads them.
//   3. The distance check needs the output count, which the second reader
//      does not know. It counts as if 32 KiB were behind it. So its
//      verdict counts only where the first reader arrives exactly at the
//      second's block header (stop_at) with at least 32 KiB of output
//      behind it: no distance (at most 32 KiB) can then reach before the
//      start, for either reader, and by 2 the second reader's reading of
//      the rest is the first's.
//   4. If the first reader passes stop_at any other way (the "header" lay
//      inside a stored block or within a code), the second reader read
//      bits that are no block, and its work is dropped.
// Crafted tests hold each point: a distance reaching before the start
// inside the first 32 KiB and exactly at it; the hand-over with one byte
// less than 32 KiB of output, exactly 32 KiB and one byte more; a second
// reader that starts on a false header inside stored data; and a stream
// whose last block ends exactly at a piece's edge.


namespace qv {

using deflate_format::kMaxFeed;
using deflate_format::kWindowSize;
using deflate_format::Reader;

namespace {

// Two readers in one loop: their symbols depend on nothing of each other, so
// the processor overlaps the two chains of table lookups that bound a
// single reader. Runs until either one needs input or stops at a symbol
// the fast loop does not take; that symbol is then taken the careful way.
// False for a reader that was refused there.
struct PairResult {
  bool a_ok = true;
  bool b_ok = true;
};
PairResult RunPair(Reader& a, Reader& b) {
  using Cursor = Reader::FastCursor;
  Cursor x, y;
  PairResult result;
  if (!x.Begin(a, a.pairs_wanted) || !y.Begin(b, b.pairs_wanted)) return result;
  uint64_t unused = 0;
  bool a_usual = true, b_usual = true;
  for (;;) {
    x.Refill();
    y.Refill();
    if (!x.HasRoom() || !y.HasRoom()) break;
    a_usual = x.Step<false>(unused);
    b_usual = y.Step<false>(unused);
    if (!a_usual || !b_usual) break;
  }
  x.End(a);
  y.End(b);
  if (!a_usual) result.a_ok = a.Symbol();
  if (!b_usual) result.b_ok = b.Symbol();
  return result;
}

}  // namespace

DeflateCheck::DeflateCheck() : first_reader_(std::make_unique<Reader>()) {
  first_reader_->pairs_wanted = true;
}
DeflateCheck::~DeflateCheck() = default;

void DeflateCheck::Start(uint64_t size, uint64_t split_minimum) {
  first_reader_->Restart();
  state_ = State::kNeedInput;
  end_ = 0;
  second_used_ = false;
  pairing_ = false;
  second_done_ = false;
  finding_ = false;
  pending_ = nullptr;
  first_ = {first_reader_.get(), 0, size};
  // The second reader starts at the first dynamic block it finds from the
  // middle on; its first piece is asked for before anything else.
  if (size >= split_minimum && second_reader_ != nullptr) {
    second_reader_->Restart();
    second_ = {second_reader_.get(), size / 2, size};
    second_reader_->base = second_.next * 8;
    finding_ = true;
    pending_ = &second_;
  }
}

void DeflateCheck::Prepare(uint64_t size, uint64_t split_minimum) {
  if (size >= split_minimum && second_reader_ == nullptr) {
    second_reader_ = std::make_unique<Reader>();
    second_reader_->pairs_wanted = true;
  }
}

bool DeflateCheck::Wants(Piece* piece) {
  for (;;) {
    if (state_ != State::kNeedInput) return false;
    if (pending_ == nullptr) {
      Advance();
      continue;
    }
    Source& source = *pending_;
    wanted_ = static_cast<size_t>(std::min<uint64_t>(kMaxFeed, source.end - source.next));
    uint8_t* to = source.reader->MakeRoom(wanted_);
    if (to == nullptr) {
      pending_ = nullptr;
      LoadFailed(source);
      continue;
    }
    *piece = {source.next, wanted_, to};
    return true;
  }
}

void DeflateCheck::Loaded(size_t size) {
  if (pending_ == nullptr) return;
  Source& source = *pending_;
  pending_ = nullptr;
  if (size != wanted_) {
    LoadFailed(source);
    return;
  }
  source.reader->Added(size);
  source.next += size;
  if (finding_) {
    finding_ = false;
    uint64_t block = 0;
    if (second_reader_->FindDynamicBlock(&block)) {
      first_reader_->stop_at = block;
      pairing_ = true;
    }
  }
}

void DeflateCheck::LoadFailed(Source& source) {
  if (&source == &first_) {
    state_ = State::kRejected;
  } else if (finding_) {
    finding_ = false;
  } else {
    DropSecond();
  }
}

void DeflateCheck::DropSecond() {
  pairing_ = false;
  first_.reader->stop_at = ~uint64_t{0};
}

void DeflateCheck::Advance() {
  using Progress = Reader::Progress;
  while (state_ == State::kNeedInput && pending_ == nullptr) {
    Reader& a = *first_.reader;
    switch (a.Run(first_.last(), pairing_ && !second_done_)) {
      case Progress::kDone:
        end_ = a.Position();
        state_ = State::kAccepted;
        return;
      case Progress::kRefused:
        state_ = State::kRejected;
        return;
      case Progress::kNeedInput:
        if (first_.last()) {
          state_ = State::kRejected;
        } else {
          pending_ = &first_;
        }
        return;
      case Progress::kArrived:
        if (a.output < kWindowSize) {
          DropSecond();
          continue;
        }
        second_used_ = true;
        if (second_done_) {
          state_ = State::kAccepted;
          return;
        }
        // The rest is the second reader's alone: it takes the first's place.
        first_ = second_;
        pairing_ = false;
        continue;
      case Progress::kReady:
        break;
    }
    // The first reader is ready for the loop the two run together.
    Reader& b = *second_.reader;
    switch (b.Run(second_.last(), /*hand_over=*/true)) {
      case Progress::kDone:
        second_done_ = true;
        end_ = b.Position();
        continue;
      case Progress::kNeedInput:
        if (second_.last()) {
          DropSecond();
        } else {
          pending_ = &second_;
        }
        continue;
      case Progress::kReady:
        break;
      default:
        DropSecond();
        continue;
    }
    const PairResult result = RunPair(a, b);
    if (!result.a_ok) {
      state_ = State::kRejected;
      return;
    }
    if (!result.b_ok) DropSecond();
    if (pairing_ && a.Position() > a.stop_at) DropSecond();
  }
}

void DeflateCheck::Reset() { Start(0, ~uint64_t{0}); }

DeflateCheck::State DeflateCheck::Feed(const uint8_t* data, size_t size, bool last) {
  if (state_ != State::kNeedInput) return state_;
  Reader& s = *first_reader_;
  uint8_t* to = s.MakeRoom(size);
  if (to == nullptr) return state_ = State::kRejected;
  if (size > 0) std::memcpy(to, data, size);
  s.Added(size);
  switch (s.Run(last, /*hand_over=*/false)) {
    case Reader::Progress::kDone:
      return state_ = State::kAccepted;
    case Reader::Progress::kNeedInput:
      return state_ = last ? State::kRejected : State::kNeedInput;
    default:
      return state_ = State::kRejected;
  }
}

}  // namespace qv
