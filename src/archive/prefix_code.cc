/*
 * Meaning packs a symbol's length or distance base and extra bit count into one table entry. Build
 * counts the code lengths and rejects sets zlib refuses. It then sorts the symbols into canonical
 * order and fills the one-lookup table for codes up to kFastBits bits. LookupLong decodes the
 * longer codes from the counts and sorted symbols. BuildPairs derives a second table from the fast
 * one.
 */
#include "archive/prefix_code.h"

#include <bit>
#include <cstring>

namespace qv::deflate_format {
namespace {

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace

uint32_t Meaning(CodeKind kind, int symbol, uint32_t length) {
  switch (kind) {
    case CodeKind::kCodeLengths:
      return MakeEntry(length, kPlain, 0, static_cast<uint32_t>(symbol));
    case CodeKind::kLiterals:
      if (symbol < 256) return MakeEntry(length, kPlain, 0, static_cast<uint32_t>(symbol));
      if (symbol == 256) return MakeEntry(length, kEndOfBlock, 0, 0);
      if (symbol < 286) {
        // Literal/length symbols 257 to 285 index these tables at symbol - 257; symbol 285 is
        // length 258 with no extra bits.
        return MakeEntry(length, kLength, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
      }
      return MakeEntry(length, kInvalid, 0, 0);
    case CodeKind::kDistances:
      if (symbol < 30) {
        // Distances reuse the kLength kind; the code's own CodeKind tells them apart. Symbols 30
        // and 31 are invalid.
        return MakeEntry(length, kLength, kDistanceExtra[symbol], kDistanceBase[symbol]);
      }
      return MakeEntry(length, kInvalid, 0, 0);
  }
  return 0;
}

bool PrefixCode::Build(const uint8_t* lengths, int n, CodeKind code_kind) {
  kind = code_kind;
  std::memset(count, 0, sizeof(count));
  // Each length must be at most kMaxBits, since count has only kMaxBits + 1 slots.
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  int max = kMaxBits;
  while (max > 0 && count[max] == 0) --max;
  empty = max == 0;
  // If the longest code is 9 bits, the mask is 0x1FF; if it is 15 bits, the mask is 0x7FF.
  const int table_bits = max < kFastBits ? max : kFastBits;
  mask = (1u << table_bits) - 1;
  if (empty) {
    // With mask 0 and empty set, Lookup returns this 0 at once and never reaches LookupLong.
    fast[0] = 0;
    return kind == CodeKind::kDistances;
  }
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    // left counts the codes of this length still unused; below zero means over-subscribed. For
    // lengths {1,1,2}, left is 0 after length 1 and -1 after length 2.
    left = (left << 1) - count[len];
    if (left < 0) return false;
  }
  // Leaving codes unused with max 1 means exactly one symbol of one bit.
  if (left > 0 && (kind == CodeKind::kCodeLengths || max != 1)) return false;

  uint16_t offsets[kMaxBits + 2];
  offsets[1] = 0;
  // offsets[len] is where codes of length len begin in symbols; within a length, symbols keep
  // ascending order.
  for (int len = 1; len <= kMaxBits; ++len) offsets[len + 1] = offsets[len] + count[len];
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) symbols[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  std::memset(fast, 0, sizeof(fast[0]) << table_bits);
  uint32_t code = 0;
  int index = 0;
  for (int len = 1; len <= table_bits; ++len) {
    for (int i = 0; i < count[len]; ++i, ++code, ++index) {
      // Codes are sent first bit first, so the table is indexed by the
      // code's bits reversed.
      uint32_t reversed = 0;
      // Code 110 of length 3 reverses to 011, which is index 3.
      for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      const uint32_t entry = Meaning(kind, symbols[index], static_cast<uint32_t>(len));
      // The entry is copied for every value of the unused high index bits. A 3-bit code in a 9-bit
      // table fills 64 slots: 3, 11, 19 and so on.
      for (uint32_t at = reversed; at <= mask; at += 1u << len) fast[at] = entry;
    }
    // In a canonical code, the first code of the next length is the following code shifted left by
    // one.
    code <<= 1;
  }
  return true;
}

void PrefixCode::BuildPairs(uint32_t* pairs) const {
  const uint32_t index_bits = static_cast<uint32_t>(std::popcount(mask));
  for (uint32_t i = 0; i <= mask; ++i) {
    uint32_t entry = fast[i];
    const uint32_t first = EntryLength(entry);
    if (IsFastLiteral(entry) && first < index_bits) {
      // The bits after the first code, as many as the index has left: the
      // entry they pick is the next code's if that code fits in them.
      const uint32_t next = fast[i >> first];
      if (IsFastLiteral(next) && EntryLength(next) <= index_bits - first) {
        // Only the shift count changes; literals have no extra bits. An 8-bit literal followed by
        // a 3-bit one in an 11-bit table gets shift 11.
        entry = (entry & ~63u) | (first + EntryLength(next));
      }
    }
    pairs[i] = entry;
  }
}

uint32_t PrefixCode::LookupLong(uint64_t word) const {
  int value = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    // Bits arrive first bit first, so value builds the code high bit first. first is the first
    // code of this length, and index counts the symbols of shorter codes.
    value |= static_cast<int>((word >> (len - 1)) & 1);
    const int n = count[len];
    if (value - first < n) {
      return Meaning(kind, symbols[index + value - first], static_cast<uint32_t>(len));
    }
    index += n;
    first = (first + n) << 1;
    value <<= 1;
  }
  // No length matched: the pattern falls in an incomplete code's unused space.
  return 0;
}

}  // namespace qv::deflate_format
