// The canonical prefix codes of a deflate stream as the structure check
// reads them: the table entry of a symbol, with what the symbol means, and
// the code built from its lengths under zlib's rules on which sets of
// lengths are codes at all.
#pragma once

#include <cstdint>

namespace qv::deflate_format {

constexpr int kMaxBits = 15;   // the longest code
constexpr int kFastBits = 11;  // codes up to this long are found by one lookup

// How a set of code lengths is judged, as zlib judges it.
enum class CodeKind { kCodeLengths, kLiterals, kDistances };

// What a symbol means, precomputed into the tables.
enum SymbolKind : uint32_t { kPlain = 0, kLength = 1, kEndOfBlock = 2, kInvalid = 3 };

// Table entry layout (32 bits); 0 means no symbol:
//   bits 0-5    code length plus extra bits: a shift count as it stands
//   bits 6-9    code length in bits
//   bits 10-13  extra bits that follow (lengths and distances)
//   bits 14-15  SymbolKind
//   bit  16     a literal, length or distance the fast loop takes as it is
//   bits 17-31  value: the symbol (plain), or the base length or distance
constexpr uint32_t kFastFlag = 1u << 16;
constexpr uint32_t MakeEntry(uint32_t length, SymbolKind kind, uint32_t extra, uint32_t value) {
  const bool fast = length != 0 && (kind == kLength || kind == kPlain);
  return (length + extra) | length << 6 | extra << 10 | kind << 14 | (fast ? kFastFlag : 0) |
         value << 17;
}
constexpr uint32_t EntryTotal(uint32_t e) { return e & 63; }
constexpr uint32_t EntryLength(uint32_t e) { return (e >> 6) & 15; }
constexpr uint32_t EntryExtra(uint32_t e) { return (e >> 10) & 15; }
constexpr uint32_t EntryKind(uint32_t e) { return (e >> 14) & 3; }
constexpr uint32_t EntryValue(uint32_t e) { return e >> 17; }
// A literal that the fast symbol loops take as it is: kind plain, with the
// fast flag (its code fits in the table).
constexpr bool IsFastLiteral(uint32_t e) { return (e & ((3u << 14) | kFastFlag)) == kFastFlag; }
static_assert(EntryValue(MakeEntry(15, kInvalid, 13, 24577)) == 24577);
static_assert(EntryTotal(MakeEntry(15, kLength, 13, 24577)) == 28);
static_assert(EntryLength(MakeEntry(11, kLength, 5, 258)) == 11);
static_assert(EntryKind(MakeEntry(11, kEndOfBlock, 5, 258)) == kEndOfBlock);
static_assert((MakeEntry(11, kLength, 5, 258) & kFastFlag) != 0);
static_assert((MakeEntry(7, kEndOfBlock, 0, 0) & kFastFlag) == 0);
static_assert(IsFastLiteral(MakeEntry(9, kPlain, 0, 'a')) && !IsFastLiteral(MakeEntry(9, kLength, 1, 11)) &&
              !IsFastLiteral(MakeEntry(0, kPlain, 0, 'a')));

// The entry of `symbol` of a code of `kind`, for a code of `length` bits.
uint32_t Meaning(CodeKind kind, int symbol, uint32_t length);

// A canonical prefix code: a table for codes of up to kFastBits bits, and
// the counts and sorted symbols for longer ones, walked a bit at a time.
struct PrefixCode {
  uint32_t fast[1 << kFastBits];
  uint16_t count[kMaxBits + 1];
  uint16_t symbols[288];
  uint32_t mask;  // the fast table's index bits: min(kFastBits, longest code)
  CodeKind kind;
  bool empty;  // no code at all: any use is an error

  // False where zlib refuses the lengths: over-subscribed, or incomplete
  // unless it is a single one-bit literal or distance code. An empty
  // distance code is accepted (its use is not).
  bool Build(const uint8_t* lengths, int n, CodeKind code_kind);

  // A table like `fast` in which a literal whose code is followed, within
  // the table's index bits, by another literal's stands for both: its shift
  // count covers the two codes. For a reader that steps over literals
  // without looking at them (the value and code length are the first's).
  void BuildPairs(uint32_t* pairs) const;

  // The entry for the code at the low end of `word`, 0 for a bit pattern
  // that has no symbol.
  uint32_t Lookup(uint64_t word) const {
    const uint32_t entry = fast[word & mask];
    if (entry != 0 || empty) return entry;
    return LookupLong(word);
  }

 private:
  // Codes longer than kFastBits, walked a bit at a time.
  uint32_t LookupLong(uint64_t word) const;
};

}  // namespace qv::deflate_format
