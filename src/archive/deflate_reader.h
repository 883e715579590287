// The structure check's reader: one reading position through a deflate
// stream, with its own buffer of the bytes around it. It decodes block
// headers, codes and symbols and counts output, but writes none: the check
// needs positions, not bytes. The fast symbol loop (FastCursor) is here so
// that the two-reader schedule can run two of them in one loop.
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
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/chunk_size.h"
#include "archive/prefix_code.h"

namespace qv::deflate_format {

constexpr size_t kMaxFeed = kChunkBytes;  // the largest piece a reader takes
// A block header is only started while this many bytes are at hand, unless
// the stream's last piece is in: the largest dynamic header takes about 570.
constexpr size_t kMargin = 1024;
// The fast symbol loop runs while this many bytes are at hand: one 64-bit
// load then covers a whole symbol with its match (at most 48 bits).
constexpr size_t kSymbolMargin = 16;
constexpr size_t kPadding = 8;  // zero bytes after the data for 64-bit loads
constexpr uint64_t kWindowSize = 32768;  // the farthest a distance reaches

inline uint64_t Load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  return word;  // little-endian hosts
}

inline uint64_t LowBits(uint64_t word, uint32_t n) { return word & ~(~uint64_t{0} << n); }

struct Reader {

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
  // Whether the symbol loop that does not count output steps over two
  // literals at a time (`literal_pairs`, built with each literal code).
  // Worth the table's making for a long stream; set before the first block.
  bool pairs_wanted = false;
  uint32_t literal_pairs[1 << kFastBits];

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

  // The code description of a dynamic block, after its three header bits.
  bool ReadDynamicHeader();
  void UseFixedCodes();
  // A block's header: its type, and the stored length or the codes.
  bool BlockHeader();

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

    // False when too little data is at hand for the loop. With `pairs`, a
    // lookup may step over two literals.
    bool Begin(const Reader& s, bool pairs = false) {
      if (s.length < kSymbolMargin) return false;
      end = s.buffer + (s.length - kSymbolMargin);
      in = s.buffer + (s.bit >> 3);
      if (in > end) return false;
      bits = 0;
      count = 0;
      Refill();
      bits >>= s.bit & 7;
      count -= static_cast<uint32_t>(s.bit & 7);
      literal_table = pairs ? s.literal_pairs : s.literals.fast;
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
    if (!c.Begin(*this, !kCount && pairs_wanted)) return true;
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
  bool Symbol();

  // Goes as far as the data at hand allow. With `hand_over`, it returns
  // kReady where the no-count fast loop could take the next symbol, for a
  // caller that runs that loop for two readers at once.
  Progress Run(bool last, bool hand_over);

  // Puts the reader at the first bit of the data at hand where a
  // dynamic block that is not the last one starts with a code description
  // zlib accepts (whole within the data at hand), reads that description
  // and gives the block's position. False when there is none.
  bool FindDynamicBlock(uint64_t* block);

  // A quick test of the header at `at` before the full reading: the length
  // and distance counts in range and a complete code-length code.
  bool MayStartDynamicBlock(uint64_t at) const;

  // Back to the start of a stream, with no data held.
  void Restart();
};


}  // namespace qv::deflate_format
