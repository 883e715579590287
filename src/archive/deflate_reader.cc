/*
 * Decodes a deflate stream's structure for Reader without producing bytes: it reads block headers,
 * builds the prefix codes, steps over symbols and keeps only the bit position and an output count.
 * Run drives a phase machine: each block header sets kStored or kCodes, and EndBlock returns to
 * kBlockHeader, or to kDone after the final block. FindDynamicBlock instead starts at an arbitrary
 * bit. It filters candidate headers with MayStartDynamicBlock, confirms one with ReadDynamicHeader
 * and leaves the reader in kCodes for Run to continue.
 */
#include "archive/deflate_reader.h"

#include <bit>

namespace qv::deflate_format {

namespace {

// The i-th 3-bit code-length field goes to symbol kCodeLengthOrder[i]; when fewer than 19 fields
// are present, the symbols not reached keep length 0.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace

bool Reader::ReadDynamicHeader() {
  uint32_t hlit, hdist, hclen;
  if (!Bits(5, &hlit) || !Bits(5, &hdist) || !Bits(4, &hclen)) return false;
  const int nlen = static_cast<int>(hlit) + 257;
  const int ndist = static_cast<int>(hdist) + 1;
  // Five bits allow up to 288 literal lengths and 32 distances; for example hlit 30 gives 287 and
  // is refused.
  if (nlen > 286 || ndist > 30) return false;
  uint8_t cl_lengths[19] = {};
  // hclen is at most 15, so 4 to 19 fields are read.
  for (uint32_t i = 0; i < hclen + 4; ++i) {
    uint32_t len;
    if (!Bits(3, &len)) return false;
    cl_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(len);
  }
  if (!code_lengths.Build(cl_lengths, 19, CodeKind::kCodeLengths)) return false;
  const int total = nlen + ndist;
  int have = 0;
  while (have < total) {
    const uint32_t entry = Decode(code_lengths);
    if (entry == 0) return false;
    const uint32_t symbol = EntryValue(entry);
    if (symbol < 16) {
      lengths[have++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t repeat_length = 0;
    uint32_t copies;
    if (symbol == 16) {
      // Symbol 16 repeats the previous length, which may be the last literal length when the run
      // crosses into the distance lengths, since both share `lengths`.
      if (have == 0) return false;
      repeat_length = lengths[have - 1];
      if (!Bits(2, &copies)) return false;
      copies += 3;
    } else if (symbol == 17) {
      if (!Bits(3, &copies)) return false;
      copies += 3;
    } else {
      if (!Bits(7, &copies)) return false;
      copies += 11;
    }
    // A run may not overshoot: with total 260 and have 250, symbol 18 with extra bits 0 gives 11
    // copies and is refused.
    if (have + static_cast<int>(copies) > total) return false;
    while (copies-- > 0) lengths[have++] = repeat_length;
  }
  // Without a code for symbol 256, the block could never end.
  if (lengths[256] == 0) return false;
  // Cleared before building, so a failed build never leaves the fixed codes marked as held.
  fixed_codes = false;
  if (!literals.Build(lengths, nlen, CodeKind::kLiterals) ||
      !distances.Build(lengths + nlen, ndist, CodeKind::kDistances)) {
    return false;
  }
  // The pair table derives from the literal code, so it is rebuilt with every new code.
  if (pairs_wanted) literals.BuildPairs(literal_pairs);
  return true;
}

void Reader::UseFixedCodes() {
  if (fixed_codes) return;
  fixed_codes = true;
  uint8_t fixed[288];
  // Symbols 0–143 get 8 bits, 144–255 get 9, 256–279 get 7 and 280–287 get 8.
  for (int s = 0; s < 288; ++s) fixed[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  literals.Build(fixed, 288, CodeKind::kLiterals);
  if (pairs_wanted) literals.BuildPairs(literal_pairs);
  // 32 five-bit codes, as zlib builds them; symbols 30 and 31 are errors.
  uint8_t fixed_distances[32];
  std::memset(fixed_distances, 5, sizeof(fixed_distances));
  distances.Build(fixed_distances, 32, CodeKind::kDistances);
}

bool Reader::BlockHeader() {
  uint32_t header;
  if (!Bits(3, &header)) return false;
  final_block = (header & 1) != 0;
  switch (header >> 1) {
    case 0: {
      // A stored block starts on a byte boundary; for example bit 13 rounds to 16.
      bit = (bit + 7) & ~uint64_t{7};
      uint32_t len, nlen;
      if (!Bits(16, &len) || !Bits(16, &nlen)) return false;
      // NLEN must be LEN's one's complement: LEN 5 needs NLEN 0xFFFA.
      if (len != (~nlen & 0xFFFF)) return false;
      stored_left = len;
      phase = Phase::kStored;
      return true;
    }
    case 1:
      UseFixedCodes();
      phase = Phase::kCodes;
      return true;
    case 2:
      if (!ReadDynamicHeader()) return false;
      phase = Phase::kCodes;
      return true;
    default:
      return false;
  }
}

bool Reader::Symbol() {
  uint32_t entry = Decode(literals);
  if (entry == 0 || EntryKind(entry) == kInvalid) return false;
  if (EntryKind(entry) == kPlain) {
    ++output;
    return true;
  }
  if (EntryKind(entry) == kEndOfBlock) {
    EndBlock();
    return true;
  }
  uint32_t extra;
  if (!Bits(static_cast<int>(EntryExtra(entry)), &extra)) return false;
  const uint32_t match_length = EntryValue(entry) + extra;
  entry = Decode(distances);
  if (entry == 0 || EntryKind(entry) == kInvalid) return false;
  if (!Bits(static_cast<int>(EntryExtra(entry)), &extra)) return false;
  // A distance reaching before the stream's first byte is refused, which is why output must be
  // exact up to kWindowSize.
  if (EntryValue(entry) + extra > output) return false;
  output += match_length;
  return true;
}

Reader::Progress Reader::Run(bool last, bool hand_over) {
  while (phase != Phase::kDone) {
    switch (phase) {
      case Phase::kStored: {
        // Skips as many whole bytes as are held, up to the block's remaining length.
        const uint64_t bytes = BitsLeft() / 8;
        const uint32_t step = static_cast<uint32_t>(bytes < stored_left ? bytes : stored_left);
        bit += uint64_t{step} * 8;
        output += step;
        stored_left -= step;
        if (stored_left > 0) return last ? Progress::kRefused : Progress::kNeedInput;
        EndBlock();
        break;
      }
      case Phase::kBlockHeader:
        if (Position() == stop_at) return Progress::kArrived;
        // A header is only started while kMargin bytes are held, so a header never stops halfway
        // for lack of input.
        if (!last && BitsLeft() < kMargin * 8) return Progress::kNeedInput;
        if (!BlockHeader()) return Progress::kRefused;
        break;
      case Phase::kCodes: {
        // Past the first 32 KiB no distance can reach before the start,
        // so the output need not be counted any more.
        bool need_input;
        if (output < kWindowSize) {
          need_input = FastSymbols<true>();
        } else {
          if (hand_over) {
            // This cursor only tests whether the fast loop could start; without End the reader's
            // position is unchanged.
            FastCursor c;
            if (c.Begin(*this)) {
              c.Refill();
              if (c.HasRoom()) return Progress::kReady;
            }
          }
          need_input = FastSymbols<false>();
        }
        if (phase != Phase::kCodes) break;
        // On the last piece, the careful Symbol takes the stream's final bytes with bounds checks.
        if (need_input && !last) return Progress::kNeedInput;
        if (!Symbol()) return Progress::kRefused;
        break;
      }
      case Phase::kDone:
        break;
    }
  }
  return Progress::kDone;
}

bool Reader::FindDynamicBlock(uint64_t* block) {
  const uint64_t end = length * 8;
  for (uint64_t from = 0; from + 3 <= end; from += 32) {
    // The positions among the next 32 where the three bits 0, 0, 1 start
    // (BFINAL 0, BTYPE 2).
    const uint64_t w = Load64(buffer + (from >> 3)) >> (from & 7);
    // Bit i is set where bits i, i+1 and i+2 are 0, 0, 1; masking to 32 keeps each position to a
    // single window.
    uint64_t starts = ~w & ~(w >> 1) & (w >> 2) & 0xFFFFFFFFu;
    while (starts != 0) {
      const uint64_t at = from + static_cast<uint64_t>(std::countr_zero(starts));
      starts &= starts - 1;
      // Candidates come in ascending order, so none after this one fits either.
      if (at + 3 > end) return false;
      if (!MayStartDynamicBlock(at)) continue;
      bit = at + 3;
      if (ReadDynamicHeader()) {
        *block = base + at;
        final_block = false;
        // The real count is unknown at an arbitrary start, so this disables the distance check,
        // and Run takes the path that does not count.
        output = kWindowSize;  // not counted: see the caller
        phase = Phase::kCodes;
        return true;
      }
    }
  }
  bit = 0;
  return false;
}

bool Reader::MayStartDynamicBlock(uint64_t at) const {
  // The code lengths end at most 74 bits in; past the data, the full
  // reading decides with its bounds checks.
  if (((at + 17) >> 3) > length) return true;
  const uint64_t w = Load64(buffer + (at >> 3)) >> (at & 7);
  // A field above 29 means more than 286 literal lengths or more than 30 distances.
  if (((w >> 3) & 31) > 29 || ((w >> 8) & 31) > 29) return false;
  const uint32_t count = static_cast<uint32_t>((w >> 13) & 15) + 4;
  // At most 19 three-bit fields, that is 57 bits, which are all valid after a shift of up to 7.
  uint64_t lengths3 = Load64(buffer + ((at + 17) >> 3)) >> ((at + 17) & 7);
  uint32_t sum = 0;  // the Kraft sum in units of 2^-7
  for (uint32_t i = 0; i < count; ++i, lengths3 >>= 3) {
    const uint32_t len = static_cast<uint32_t>(lengths3 & 7);
    // A length len adds 2^(7−len); for example two codes of length 1 give 64+64=128, a complete
    // code.
    if (len != 0) sum += 128u >> len;
  }
  return sum == 128;
}

// The code tables, fixed_codes and pairs_wanted survive, so fixed codes are not rebuilt for the
// next stream.
void Reader::Restart() {
  length = 0;
  bit = 0;
  base = 0;
  stop_at = ~uint64_t{0};
  output = 0;
  phase = Phase::kBlockHeader;
  final_block = false;
  stored_left = 0;
}

}  // namespace qv::deflate_format
