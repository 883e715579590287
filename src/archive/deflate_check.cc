#include "archive/deflate_check.h"

#include <cstring>

namespace qv {
namespace {

constexpr size_t kMaxFeed = 65536;
// A unit (a block header or one symbol with its extra bits) is only started
// while this many bytes are at hand, unless the stream's last piece is in:
// the largest dynamic header takes about 570 bytes.
constexpr size_t kMargin = 1024;
constexpr size_t kPadding = 8;  // zero bytes after the data for 64-bit loads
constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// How a set of code lengths is judged, as zlib judges it.
enum class CodeKind { kCodeLengths, kLiterals, kDistances };

// A canonical prefix code: a table for codes of up to kFastBits bits, and
// the counts and sorted symbols for the rest, walked a bit at a time.
struct PrefixCode {
  // Entry: symbol << 4 | length, or 0 where no short code lies.
  uint16_t fast[1 << kFastBits];
  uint16_t count[kMaxBits + 1];
  uint16_t symbols[288];
  bool empty;  // no code at all: any use is an error

  // False where zlib refuses the lengths: over-subscribed, or incomplete
  // unless it is a single one-bit literal or distance code. An empty
  // distance code is accepted (its use is not).
  bool Build(const uint8_t* lengths, int n, CodeKind kind) {
    std::memset(count, 0, sizeof(count));
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    int max = kMaxBits;
    while (max > 0 && count[max] == 0) --max;
    empty = max == 0;
    if (empty) return kind == CodeKind::kDistances;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    if (left > 0 && (kind == CodeKind::kCodeLengths || max != 1)) return false;

    uint16_t offsets[kMaxBits + 2];
    offsets[1] = 0;
    for (int len = 1; len <= kMaxBits; ++len) offsets[len + 1] = offsets[len] + count[len];
    for (int s = 0; s < n; ++s) {
      if (lengths[s] != 0) symbols[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    std::memset(fast, 0, sizeof(fast));
    uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
      for (int i = 0; i < count[len]; ++i, ++code, ++index) {
        // Codes are sent first bit first, so the table is indexed by the
        // code's bits reversed.
        uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        const uint16_t entry = static_cast<uint16_t>(symbols[index] << 4 | len);
        for (uint32_t at = reversed; at < (1u << kFastBits); at += 1u << len) fast[at] = entry;
      }
      code <<= 1;
    }
    return true;
  }
};

}  // namespace

struct DeflateCheck::Impl {
  enum class Phase { kBlockHeader, kCodes, kStored, kDone };

  uint8_t buffer[kMargin + kMaxFeed + kPadding];
  size_t length = 0;     // bytes held
  uint64_t bit = 0;      // next bit to read, from the buffer's start
  uint64_t output = 0;   // bytes the stream has produced so far
  Phase phase = Phase::kBlockHeader;
  bool final_block = false;
  uint32_t stored_left = 0;
  uint8_t lengths[286 + 30];
  PrefixCode literals;
  PrefixCode distances;
  PrefixCode code_lengths;

  uint64_t BitsLeft() const { return length * 8 - bit; }

  // Reads n (0 to 32) bits, low bit first; false past the end of the data.
  bool Bits(int n, uint32_t* value) {
    if (BitsLeft() < static_cast<uint64_t>(n)) return false;
    uint64_t word;
    std::memcpy(&word, buffer + (bit >> 3), sizeof(word));
    word >>= bit & 7;
    *value = n == 0 ? 0 : static_cast<uint32_t>(word & ((uint64_t{1} << n) - 1));
    bit += static_cast<uint64_t>(n);
    return true;
  }

  // Decodes one symbol; -1 for a bit pattern with no symbol or for the end
  // of the data.
  int Decode(const PrefixCode& code) {
    if (code.empty) return -1;
    uint64_t word;
    std::memcpy(&word, buffer + (bit >> 3), sizeof(word));
    word >>= bit & 7;
    const uint16_t entry = code.fast[word & ((1u << kFastBits) - 1)];
    if (entry != 0) {
      const int len = entry & 15;
      if (BitsLeft() < static_cast<uint64_t>(len)) return -1;
      bit += static_cast<uint64_t>(len);
      return entry >> 4;
    }
    int value = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      value |= static_cast<int>((word >> (len - 1)) & 1);
      const int count = code.count[len];
      if (value - first < count) {
        if (BitsLeft() < static_cast<uint64_t>(len)) return -1;
        bit += static_cast<uint64_t>(len);
        return code.symbols[index + value - first];
      }
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    return -1;
  }

  bool ReadDynamicHeader() {
    uint32_t hlit, hdist, hclen;
    if (!Bits(5, &hlit) || !Bits(5, &hdist) || !Bits(4, &hclen)) return false;
    const int nlen = static_cast<int>(hlit) + 257;
    const int ndist = static_cast<int>(hdist) + 1;
    if (nlen > 286 || ndist > 30) return false;
    uint8_t cl_lengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; ++i) {
      uint32_t len;
      if (!Bits(3, &len)) return false;
      cl_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(len);
    }
    if (!code_lengths.Build(cl_lengths, 19, CodeKind::kCodeLengths)) return false;
    const int total = nlen + ndist;
    int have = 0;
    while (have < total) {
      const int symbol = Decode(code_lengths);
      if (symbol < 0) return false;
      if (symbol < 16) {
        lengths[have++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t repeat_length = 0;
      uint32_t copies;
      if (symbol == 16) {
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
      if (have + static_cast<int>(copies) > total) return false;
      while (copies-- > 0) lengths[have++] = repeat_length;
    }
    if (lengths[256] == 0) return false;
    return literals.Build(lengths, nlen, CodeKind::kLiterals) &&
           distances.Build(lengths + nlen, ndist, CodeKind::kDistances);
  }

  void UseFixedCodes() {
    uint8_t fixed[288];
    for (int s = 0; s < 288; ++s) fixed[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    literals.Build(fixed, 288, CodeKind::kLiterals);
    // 32 five-bit codes, as zlib builds them; symbols 30 and 31 are errors.
    uint8_t fixed_distances[32];
    std::memset(fixed_distances, 5, sizeof(fixed_distances));
    distances.Build(fixed_distances, 32, CodeKind::kDistances);
  }

  bool BlockHeader() {
    uint32_t header;
    if (!Bits(3, &header)) return false;
    final_block = (header & 1) != 0;
    switch (header >> 1) {
      case 0: {
        bit = (bit + 7) & ~uint64_t{7};
        uint32_t len, nlen;
        if (!Bits(16, &len) || !Bits(16, &nlen)) return false;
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

  void EndBlock() { phase = final_block ? Phase::kDone : Phase::kBlockHeader; }

  // One symbol of a coded block, with its match if it starts one.
  bool Symbol() {
    const int symbol = Decode(literals);
    if (symbol < 0) return false;
    if (symbol < 256) {
      ++output;
      return true;
    }
    if (symbol == 256) {
      EndBlock();
      return true;
    }
    const int slot = symbol - 257;
    if (slot >= 29) return false;
    uint32_t extra;
    if (!Bits(kLengthExtra[slot], &extra)) return false;
    const uint32_t match_length = kLengthBase[slot] + extra;
    const int code = Decode(distances);
    if (code < 0 || code >= 30) return false;
    if (!Bits(kDistanceExtra[code], &extra)) return false;
    const uint32_t distance = kDistanceBase[code] + extra;
    if (distance > output) return false;
    output += match_length;
    return true;
  }

  // Goes as far as the data at hand allow; false on anything refused.
  bool Run(bool last) {
    while (phase != Phase::kDone) {
      if (phase == Phase::kStored) {
        const uint64_t bytes = BitsLeft() / 8;
        const uint32_t step = static_cast<uint32_t>(bytes < stored_left ? bytes : stored_left);
        bit += uint64_t{step} * 8;
        output += step;
        stored_left -= step;
        if (stored_left > 0) return !last;
        EndBlock();
        continue;
      }
      if (!last && BitsLeft() < kMargin * 8) return true;
      if (!(phase == Phase::kBlockHeader ? BlockHeader() : Symbol())) return false;
    }
    return true;
  }
};

DeflateCheck::DeflateCheck() : impl_(std::make_unique<Impl>()) {}
DeflateCheck::~DeflateCheck() = default;

void DeflateCheck::Reset() {
  impl_->length = 0;
  impl_->bit = 0;
  impl_->output = 0;
  impl_->phase = Impl::Phase::kBlockHeader;
  impl_->final_block = false;
  impl_->stored_left = 0;
  state_ = State::kNeedInput;
}

DeflateCheck::State DeflateCheck::Feed(const uint8_t* data, size_t size, bool last) {
  if (state_ != State::kNeedInput) return state_;
  Impl& s = *impl_;
  // Keep the unread tail (less than kMargin bytes) in front of the new data.
  const size_t consumed = static_cast<size_t>(s.bit >> 3);
  const size_t tail = s.length - consumed;
  if (size > kMaxFeed || tail > kMargin) return state_ = State::kRejected;
  std::memmove(s.buffer, s.buffer + consumed, tail);
  s.bit &= 7;
  if (size > 0) std::memcpy(s.buffer + tail, data, size);
  s.length = tail + size;
  std::memset(s.buffer + s.length, 0, kPadding);
  if (!s.Run(last)) return state_ = State::kRejected;
  if (s.phase == Impl::Phase::kDone) return state_ = State::kAccepted;
  return state_ = last ? State::kRejected : State::kNeedInput;
}

}  // namespace qv
