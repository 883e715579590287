#include "archive/deflate_check.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
// The buffer. A reader keeps the unread tail of its data at the front of
// its buffer (MakeRoom) and appends the next piece after it. It starts a
// block header only while kMargin bytes are at hand (the largest dynamic
// header takes about 570), and the fast symbol loop runs only while
// kSymbolMargin bytes are, so no more than kMargin bytes are ever left
// unread when more are asked for; MakeRoom refuses more (the stream is
// then rejected, which cannot happen to data read in pieces of at most
// kMaxFeed). kPadding zero bytes after the data let every 64-bit load
// read past the end safely; the bounds checks decide with BitsLeft.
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
namespace {

constexpr size_t kMaxFeed = 65536;
// A block header is only started while this many bytes are at hand, unless
// the stream's last piece is in: the largest dynamic header takes about 570.
constexpr size_t kMargin = 1024;
// The fast symbol loop runs while this many bytes are at hand: one 64-bit
// load then covers a whole symbol with its match (at most 48 bits).
constexpr size_t kSymbolMargin = 16;
constexpr size_t kPadding = 8;  // zero bytes after the data for 64-bit loads
constexpr int kMaxBits = 15;
constexpr uint64_t kWindowSize = 32768;  // the farthest a distance reaches
constexpr int kFastBits = 11;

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
static_assert(EntryValue(MakeEntry(15, kInvalid, 13, 24577)) == 24577);
static_assert(EntryTotal(MakeEntry(15, kLength, 13, 24577)) == 28);
static_assert(EntryLength(MakeEntry(11, kLength, 5, 258)) == 11);
static_assert(EntryKind(MakeEntry(11, kEndOfBlock, 5, 258)) == kEndOfBlock);
static_assert((MakeEntry(11, kLength, 5, 258) & kFastFlag) != 0);
static_assert((MakeEntry(7, kEndOfBlock, 0, 0) & kFastFlag) == 0);

// The meaning of a symbol of each code, for a code of `length` bits.
uint32_t Meaning(CodeKind kind, int symbol, uint32_t length) {
  switch (kind) {
    case CodeKind::kCodeLengths:
      return MakeEntry(length, kPlain, 0, static_cast<uint32_t>(symbol));
    case CodeKind::kLiterals:
      if (symbol < 256) return MakeEntry(length, kPlain, 0, static_cast<uint32_t>(symbol));
      if (symbol == 256) return MakeEntry(length, kEndOfBlock, 0, 0);
      if (symbol < 286) {
        return MakeEntry(length, kLength, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
      }
      return MakeEntry(length, kInvalid, 0, 0);
    case CodeKind::kDistances:
      if (symbol < 30) {
        return MakeEntry(length, kLength, kDistanceExtra[symbol], kDistanceBase[symbol]);
      }
      return MakeEntry(length, kInvalid, 0, 0);
  }
  return 0;
}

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
  bool Build(const uint8_t* lengths, int n, CodeKind code_kind) {
    kind = code_kind;
    std::memset(count, 0, sizeof(count));
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    int max = kMaxBits;
    while (max > 0 && count[max] == 0) --max;
    empty = max == 0;
    const int table_bits = max < kFastBits ? max : kFastBits;
    mask = (1u << table_bits) - 1;
    if (empty) {
      fast[0] = 0;
      return kind == CodeKind::kDistances;
    }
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
    std::memset(fast, 0, sizeof(fast[0]) << table_bits);
    uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= table_bits; ++len) {
      for (int i = 0; i < count[len]; ++i, ++code, ++index) {
        // Codes are sent first bit first, so the table is indexed by the
        // code's bits reversed.
        uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        const uint32_t entry = Meaning(kind, symbols[index], static_cast<uint32_t>(len));
        for (uint32_t at = reversed; at <= mask; at += 1u << len) fast[at] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // The entry for the code at the low end of `word`, 0 for a bit pattern
  // that has no symbol. Codes longer than kFastBits are walked.
  uint32_t Lookup(uint64_t word) const {
    const uint32_t entry = fast[word & mask];
    if (entry != 0 || empty) return entry;
    int value = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      value |= static_cast<int>((word >> (len - 1)) & 1);
      const int n = count[len];
      if (value - first < n) {
        return Meaning(kind, symbols[index + value - first], static_cast<uint32_t>(len));
      }
      index += n;
      first = (first + n) << 1;
      value <<= 1;
    }
    return 0;
  }
};

inline uint64_t Load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  return word;  // little-endian hosts
}

inline uint64_t LowBits(uint64_t word, uint32_t n) { return word & ~(~uint64_t{0} << n); }

}  // namespace

struct DeflateCheck::Reader {
  enum class Phase { kBlockHeader, kCodes, kStored, kDone };

  // What Run reports.
  enum class Progress {
    kNeedInput,  // fine so far; wants more data
    kReady,      // at a symbol the no-count fast loop can take (only when asked)
    kArrived,    // at the block header at stop_at
    kDone,       // the last block ended
    kRefused,    // something zlib would refuse, or the data ran out
  };

  uint8_t buffer[kMargin + kMaxFeed + kPadding];
  size_t length = 0;     // bytes held
  uint64_t bit = 0;      // next bit to read, from the buffer's start
  uint64_t base = 0;     // the stream's bits before the buffer's start
  uint64_t stop_at = ~uint64_t{0};  // a block header bit where Run stops
  uint64_t output = 0;   // bytes produced so far; counted only until soon
                         // after kWindowSize
  Phase phase = Phase::kBlockHeader;
  bool final_block = false;
  uint32_t stored_left = 0;
  uint8_t lengths[286 + 30];
  PrefixCode literals;
  PrefixCode distances;
  PrefixCode code_lengths;
  // Whether `literals` and `distances` hold the fixed codes, so that a run
  // of fixed blocks (as sync flushes and small writes give) builds them once.
  bool fixed_codes = false;

  uint64_t BitsLeft() const { return length * 8 - bit; }
  uint64_t Position() const { return base + bit; }

  // Drops what has been read, keeping the unread tail (at most kMargin
  // bytes) at the front, and makes room for `size` more bytes after it.
  // Returns where they go, or nullptr when too much is left unread.
  uint8_t* MakeRoom(size_t size) {
    const size_t consumed = static_cast<size_t>(bit >> 3);
    const size_t tail = length - consumed;
    if (size > kMaxFeed || tail > kMargin) return nullptr;
    std::memmove(buffer, buffer + consumed, tail);
    base += uint64_t{consumed} * 8;
    bit &= 7;
    length = tail;
    return buffer + tail;
  }

  // Counts `size` bytes placed by MakeRoom as held.
  void Added(size_t size) {
    length += size;
    std::memset(buffer + length, 0, kPadding);
  }
  // At least 57 valid bits from the read position (zero padding past the end).
  uint64_t Word() const { return Load64(buffer + (bit >> 3)) >> (bit & 7); }

  // Reads n (0 to 16) bits, low bit first; false past the end of the data.
  bool Bits(int n, uint32_t* value) {
    if (BitsLeft() < static_cast<uint64_t>(n)) return false;
    *value = static_cast<uint32_t>(Word() & ((uint64_t{1} << n) - 1));
    bit += static_cast<uint64_t>(n);
    return true;
  }

  // Decodes one symbol with bounds checks; its entry, or 0 for a pattern
  // with no symbol or the end of the data.
  uint32_t Decode(const PrefixCode& code) {
    const uint32_t entry = code.Lookup(Word());
    if (entry == 0 || BitsLeft() < EntryLength(entry)) return 0;
    bit += EntryLength(entry);
    return entry;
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
    fixed_codes = false;
    return literals.Build(lengths, nlen, CodeKind::kLiterals) &&
           distances.Build(lengths + nlen, ndist, CodeKind::kDistances);
  }

  void UseFixedCodes() {
    if (fixed_codes) return;
    fixed_codes = true;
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

  // The symbol loop's state, kept in registers: a bit buffer refilled from
  // `in` and the two tables. It runs without bounds checks while `in` is at
  // most `end`, kSymbolMargin bytes before the data's end.
  struct FastCursor {
    const uint8_t* in;
    const uint8_t* end;
    uint64_t bits;   // holds at least 56 bits after every refill
    uint32_t count;  // valid bits in `bits`
    const uint32_t* literal_table;
    uint64_t literal_mask;
    const uint32_t* distance_table;
    uint64_t distance_mask;

    // False when too little data is at hand for the loop.
    bool Begin(const Reader& s) {
      if (s.length < kSymbolMargin) return false;
      end = s.buffer + (s.length - kSymbolMargin);
      in = s.buffer + (s.bit >> 3);
      if (in > end) return false;
      bits = 0;
      count = 0;
      Refill();
      bits >>= s.bit & 7;
      count -= static_cast<uint32_t>(s.bit & 7);
      literal_table = s.literals.fast;
      literal_mask = s.literals.mask;
      distance_table = s.distances.fast;
      distance_mask = s.distances.mask;
      return true;
    }
    void End(Reader& s) const { s.bit = static_cast<uint64_t>(in - s.buffer) * 8 - count; }
    bool HasRoom() const { return in <= end; }
    void Refill() {
      bits |= Load64(in) << count;
      in += (63 - count) >> 3;
      count |= 56;
    }

    // One symbol, after a Refill. Each symbol is looked up as a literal or
    // length and, at the bit where a distance would start, as a distance;
    // whether it was a match picks the result by masks rather than
    // branches, as literals and matches come in about equal numbers in
    // hard-to-predict order. Anything unusual (the end of the block, an
    // invalid or long code) leaves the symbol unread and returns false.
    // kCount keeps `out`, the output count, and refuses a distance past it.
    template <bool kCount>
    bool Step(uint64_t& out) {
      const uint32_t entry = literal_table[bits & literal_mask];
      // A literal has no extra bits, so this is also where the next symbol
      // starts after one.
      const uint64_t after_length = bits >> EntryTotal(entry);
      const uint32_t distance_entry = distance_table[after_length & distance_mask];
      const uint32_t is_match = static_cast<uint32_t>(EntryKind(entry) == kLength);
      const uint32_t match_mask = 0u - is_match;
      uint32_t refused = ~(entry & (distance_entry | ~match_mask)) & kFastFlag;
      uint32_t match_length = 0;
      if constexpr (kCount) {
        match_length = EntryValue(entry) +
                       static_cast<uint32_t>(LowBits(bits >> EntryLength(entry), EntryExtra(entry)));
        const uint32_t distance =
            EntryValue(distance_entry) +
            static_cast<uint32_t>(LowBits(after_length >> EntryLength(distance_entry),
                                          EntryExtra(distance_entry)));
        refused |= match_mask & static_cast<uint32_t>(distance > out);
      }
      if (refused != 0) return false;
      const uint32_t distance_used = distance_entry & match_mask & 63u;
      bits = after_length >> distance_used;
      count -= EntryTotal(entry) + distance_used;
      if constexpr (kCount) out += ((match_length - 1) & match_mask) + 1;
      return true;
    }
  };

  // Symbols while kSymbolMargin bytes are at hand, for as long as they are
  // usual ones. kCount keeps the output count, which only the distance check
  // in the first 32 KiB needs. Returns true when it stopped for lack of
  // input, false at a symbol the careful path has to take.
  template <bool kCount>
  bool FastSymbols() {
    FastCursor c;
    if (!c.Begin(*this)) return true;
    uint64_t out = output;
    bool need_input = true;
    for (;;) {
      c.Refill();
      if (!c.HasRoom()) break;
      if (!c.template Step<kCount>(out)) {
        need_input = false;
        break;
      }
    }
    c.End(*this);
    output = out;
    return need_input;
  }

  // One symbol with bounds checks, for the stream's last bytes and for what
  // the fast loop leaves.
  bool Symbol() {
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
    if (EntryValue(entry) + extra > output) return false;
    output += match_length;
    return true;
  }

  // Goes as far as the data at hand allow. With `hand_over`, it returns
  // kReady where the no-count fast loop could take the next symbol, for a
  // caller that runs that loop for two readers at once.
  Progress Run(bool last, bool hand_over) {
    while (phase != Phase::kDone) {
      switch (phase) {
        case Phase::kStored: {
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
              FastCursor c;
              if (c.Begin(*this)) {
                c.Refill();
                if (c.HasRoom()) return Progress::kReady;
              }
            }
            need_input = FastSymbols<false>();
          }
          if (phase != Phase::kCodes) break;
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

  // Puts the reader at the first bit of the data at hand where a
  // dynamic block that is not the last one starts with a code description
  // zlib accepts (whole within the data at hand), reads that description
  // and gives the block's position. False when there is none.
  bool FindDynamicBlock(uint64_t* block) {
    const uint64_t end = length * 8;
    for (uint64_t from = 0; from + 3 <= end; from += 32) {
      // The positions among the next 32 where the three bits 0, 0, 1 start
      // (BFINAL 0, BTYPE 2).
      const uint64_t w = Load64(buffer + (from >> 3)) >> (from & 7);
      uint64_t starts = ~w & ~(w >> 1) & (w >> 2) & 0xFFFFFFFFu;
      while (starts != 0) {
        const uint64_t at = from + static_cast<uint64_t>(std::countr_zero(starts));
        starts &= starts - 1;
        if (at + 3 > end) return false;
        if (!MayStartDynamicBlock(at)) continue;
        bit = at + 3;
        if (ReadDynamicHeader()) {
          *block = base + at;
          final_block = false;
          output = kWindowSize;  // not counted: see the caller
          phase = Phase::kCodes;
          return true;
        }
      }
    }
    bit = 0;
    return false;
  }

  // A quick test of the header at `at` before the full reading: the length
  // and distance counts in range and a complete code-length code.
  bool MayStartDynamicBlock(uint64_t at) const {
    // The code lengths end at most 74 bits in; past the data, the full
    // reading decides with its bounds checks.
    if (((at + 17) >> 3) > length) return true;
    const uint64_t w = Load64(buffer + (at >> 3)) >> (at & 7);
    if (((w >> 3) & 31) > 29 || ((w >> 8) & 31) > 29) return false;
    const uint32_t count = static_cast<uint32_t>((w >> 13) & 15) + 4;
    uint64_t lengths3 = Load64(buffer + ((at + 17) >> 3)) >> ((at + 17) & 7);
    uint32_t sum = 0;  // the Kraft sum in units of 2^-7
    for (uint32_t i = 0; i < count; ++i, lengths3 >>= 3) {
      const uint32_t len = static_cast<uint32_t>(lengths3 & 7);
      if (len != 0) sum += 128u >> len;
    }
    return sum == 128;
  }

  void Restart() {
    length = 0;
    bit = 0;
    base = 0;
    stop_at = ~uint64_t{0};
    output = 0;
    phase = Phase::kBlockHeader;
    final_block = false;
    stored_left = 0;
  }
};

// Two readers in one loop: their symbols depend on nothing of each other, so
// the processor overlaps the two chains of table lookups that bound a
// single reader. Runs until either one needs input or stops at a symbol
// the fast loop does not take; that symbol is then taken the careful way.
// False for a reader that was refused there.
struct PairResult {
  bool a_ok = true;
  bool b_ok = true;
};
PairResult RunPair(DeflateCheck::Reader& a, DeflateCheck::Reader& b) {
  using Cursor = DeflateCheck::Reader::FastCursor;
  Cursor x, y;
  PairResult result;
  if (!x.Begin(a) || !y.Begin(b)) return result;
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

DeflateCheck::DeflateCheck() : first_reader_(std::make_unique<Reader>()) {}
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
  if (size >= split_minimum) {
    if (second_reader_ == nullptr) second_reader_ = std::make_unique<Reader>();
    second_reader_->Restart();
    second_ = {second_reader_.get(), size / 2, size};
    second_reader_->base = second_.next * 8;
    finding_ = true;
    pending_ = &second_;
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
