/*
 * Encodes a byte stream in a block format. A greedy hash-chain LZ77 parse turns the input into
 * literal and match tokens, and EncodeStream cuts these into blocks of at most max_block_tokens
 * tokens. For each block, WriteBlock counts symbol frequencies and builds length-limited Huffman
 * codes with CodeLengths and CanonicalCodes. It then writes both code tables through a PreCode,
 * followed by the tokens and an end marker. All bits go through one BitSink, low bit first within
 * each byte, and every block adds to the EncoderStats that EncodeStream resets at the start.
 */
#include "block_encoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <queue>
#include <utility>

namespace qv {
namespace {

constexpr int kPreCodeSymbols = 19;
constexpr int kMainCodeSymbols = 272;
constexpr int kLengthCodeSymbols = 254;
constexpr int kLiteralCount = 256;
constexpr int kEndOfBlockSymbol = 271;
// Symbol 271 is also distance slot 15 (distances 16,385..32,768). Its 14-bit field 16,383 would
// mean distance 32,768, one past kMaxDistance, so no match writes it and it can mark a block's
// end.
constexpr int kEndOfBlockExtra = 16383;
constexpr int kEndOfBlockExtraBits = 14;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int kMaxDistance = 32767;
constexpr int kHashBits = 15;
// The head table has 2^15 entries, one per hash; prev is a ring of 32,768 slots indexed by
// position modulo 32,768.
constexpr int kWindowMask = 32767;
constexpr int kMaxChain = 512;

// A literal (length 0, value = byte) or a match (length 3..256, value =
// distance).
struct Token {
  int length;
  int value;
};

// Appends bits to a byte vector, first bit at bit 0 of each byte.
class BitSink {
 public:
  // An n-bit field, low bit first.
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) PutBit((value >> i) & 1);
  }
  // A prefix code of `length` bits, top bit first.
  void PutCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
  }
  // Whole bytes minus the unused high bits of the last byte; e.g. after 11 bits there are 2 bytes
  // with used_ = 3, so 16 - 5 = 11.
  uint64_t bit_count() const { return bytes_.size() * 8 - (used_ ? 8 - used_ : 0); }
  std::vector<uint8_t> Finish() { return std::move(bytes_); }

 private:
  void PutBit(uint32_t bit) {
    // used_ wraps to 0 after the eighth bit, so the next bit opens a new byte.
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << used_);
    used_ = (used_ + 1) & 7;
  }
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

// Distance slot of a match distance: 0 and 1 for distances 1 and 2, else the
// s whose range 2^(s-1) + 1 .. 2^s holds the distance.
int DistanceSlot(int distance) { return std::bit_width(static_cast<unsigned>(distance - 1)); }

// Greedy LZ77 parse with hash chains over the last 32,767 bytes.
std::vector<Token> FindTokens(std::span<const uint8_t> in) {
  const int n = static_cast<int>(in.size());
  std::vector<int> head(1 << kHashBits, -1);
  std::vector<int> prev(kWindowMask + 1, -1);
  auto hash = [&](int p) {
    return ((in[p] << 10) ^ (in[p + 1] << 5) ^ in[p + 2]) & ((1 << kHashBits) - 1);
  };
  auto insert = [&](int p) {
    // Positions with fewer than three bytes left can't be hashed, so they never join a chain.
    if (p + kMinMatch > n) return;
    const int h = hash(p);
    prev[p & kWindowMask] = head[h];
    head[h] = p;
  };
  auto longest = [&](int p, int* distance) {
    if (p + kMinMatch > n) return 0;
    const int max_length = std::min(kMaxMatch, n - p);
    int best = 0;
    int chain = kMaxChain;
    // Candidates come newest first; the walk stops after 512 of them or at the first one more than
    // 32,767 back. A candidate may overlap p, giving repeating matches.
    for (int c = head[hash(p)]; c >= 0 && p - c <= kMaxDistance && chain-- > 0;
         c = prev[c & kWindowMask]) {
      int length = 0;
      while (length < max_length && in[c + length] == in[p + length]) ++length;
      if (length > best) {
        best = length;
        *distance = p - c;
        // A match of the full possible length can't be beaten, so the rest of the chain is
        // skipped.
        if (length == max_length) break;
      }
    }
    // Only a strictly longer match replaces best, so among equal lengths the nearest candidate
    // keeps its distance.
    return best >= kMinMatch ? best : 0;
  };

  std::vector<Token> tokens;
  int p = 0;
  while (p < n) {
    int distance = 0;
    const int length = longest(p, &distance);
    if (length == 0) {
      tokens.push_back({0, in[p]});
      insert(p++);
      continue;
    }
    tokens.push_back({length, distance});
    // Every position a match covers is hashed, so later matches can start inside it.
    for (int end = p + length; p < end; ++p) insert(p);
  }
  return tokens;
}

// Huffman code lengths for `freq` (at least two nonzero), none longer than
// `limit`: while the tree is too deep the frequencies are halved, which
// flattens it.
std::vector<int> CodeLengths(std::vector<uint64_t> freq, int limit) {
  const int n = static_cast<int>(freq.size());
  for (;;) {
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    std::vector<int> parent;
    std::vector<int> leaf_node(n, -1);
    for (int s = 0; s < n; ++s) {
      if (freq[s] == 0) continue;
      leaf_node[s] = static_cast<int>(parent.size());
      queue.push({freq[s], static_cast<int>(parent.size())});
      parent.push_back(-1);
    }
    // A single leaf would build no node and get depth 0, which is why callers run EnsureTwoCodes
    // first.
    assert(queue.size() >= 2);
    while (queue.size() > 1) {
      const Item a = queue.top();
      queue.pop();
      const Item b = queue.top();
      queue.pop();
      const int node = static_cast<int>(parent.size());
      parent.push_back(-1);
      parent[a.second] = node;
      parent[b.second] = node;
      queue.push({a.first + b.first, node});
    }
    std::vector<int> lengths(n, 0);
    int longest = 0;
    for (int s = 0; s < n; ++s) {
      if (leaf_node[s] < 0) continue;
      int depth = 0;
      for (int node = leaf_node[s]; parent[node] >= 0; node = parent[node]) ++depth;
      lengths[s] = depth;
      longest = std::max(longest, depth);
    }
    if (longest <= limit) return lengths;
    // Halving rounds up, so a count of 1 stays 1 and no used symbol loses its code. At worst, all
    // counts reach 1 and the depth is ceil(log2 used), at most 9 for 272 symbols; this is why
    // EncodeStream clamps the limit to at least 9.
    for (uint64_t& f : freq) f = (f + 1) / 2;
  }
}

// Canonical codes in the decoder's order: shorter codes first, and within one
// length the highest symbol gets the smallest code.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  const int n = static_cast<int>(lengths.size());
  std::vector<int> order;
  for (int s = n - 1; s >= 0; --s) {
    if (lengths[s] > 0) order.push_back(s);
  }
  // A stable sort keeps the descending symbol order within each length.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return lengths[a] < lengths[b]; });
  std::vector<uint32_t> codes(n, 0);
  uint32_t code = 0;
  int previous_length = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const int length = lengths[order[i]];
    // e.g. symbols 0, 1, 2 with lengths 1, 2, 2 are ordered 0, 2, 1 and get codes 0, 10, 11.
    if (i > 0) code = (code + 1) << (length - previous_length);
    codes[order[i]] = code;
    previous_length = length;
  }
  return codes;
}

// Gives symbols codes until at least two have one, so the code is complete.
void EnsureTwoCodes(std::vector<uint64_t>& freq) {
  int used =
      static_cast<int>(std::count_if(freq.begin(), freq.end(), [](uint64_t f) { return f; }));
  // The lowest-numbered unused symbols get a count of 1; the loop needs an alphabet of at least
  // two symbols.
  for (size_t s = 0; used < 2; ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
}

// One item of a table's code-length list: a PreCode symbol and its field.
struct LengthItem {
  int symbol;
  int extra;
};

// Writes a table for `lengths` (N = lengths.size()): PreCode lengths, the
// count of unsent trailing zeros, then the lengths as PreCode items.
void WriteCodeTable(BitSink& out, const std::vector<int>& lengths, int limit) {
  const int n = static_cast<int>(lengths.size());
  // Trailing zero lengths are not sent; their count follows the PreCode lengths in 9 bits.
  int sent = n;
  while (sent > 0 && lengths[sent - 1] == 0) --sent;

  std::vector<LengthItem> items;
  for (int s = 0; s < sent;) {
    if (lengths[s] != 0) {
      // A nonzero length L becomes PreCode symbol L + 2, so lengths 1..16 use symbols 3..18.
      items.push_back({lengths[s] + 2, 0});
      ++s;
      continue;
    }
    int run = 0;
    while (s + run < sent && lengths[s + run] == 0) ++run;
    s += run;
    while (run > 0) {
      // Symbol 2 carries runs of 20..531 zeros in a 9-bit field, and symbol 1 carries runs of
      // 3..18 in a 4-bit field. Symbol 0 stands for a single zero; e.g. a run of 19 zeros becomes
      // symbol 1 with field 15, then one symbol 0.
      if (run >= 20) {
        const int take = std::min(run, 531);
        items.push_back({2, take - 20});
        run -= take;
      } else if (run >= 3) {
        const int take = std::min(run, 18);
        items.push_back({1, take - 3});
        run -= take;
      } else {
        items.push_back({0, 0});
        --run;
      }
    }
  }

  std::vector<uint64_t> pre_freq(kPreCodeSymbols, 0);
  for (const LengthItem& item : items) ++pre_freq[item.symbol];
  EnsureTwoCodes(pre_freq);
  const std::vector<int> pre_lengths = CodeLengths(pre_freq, limit);
  const std::vector<uint32_t> pre_codes = CanonicalCodes(pre_lengths);

  int pre_sent = kPreCodeSymbols;
  while (pre_lengths[pre_sent - 1] == 0) --pre_sent;
  // At least two PreCode lengths are nonzero, so at most 17 trailing ones are left out, which fits
  // 5 bits.
  out.Put(kPreCodeSymbols - pre_sent, 5);
  for (int s = 0; s < pre_sent; ++s) {
    const int length = pre_lengths[s];
    // Lengths below 7 fit in 3 bits. A longer length writes 7, then one 1 bit per step above 7 and
    // a closing 0; e.g. 9 is 7, 1, 1, 0.
    if (length < 7) {
      out.Put(length, 3);
      continue;
    }
    out.Put(7, 3);
    for (int i = 7; i < length; ++i) out.Put(1, 1);
    out.Put(0, 1);
  }
  out.Put(n - sent, 9);
  for (const LengthItem& item : items) {
    out.PutCode(pre_codes[item.symbol], pre_lengths[item.symbol]);
    if (item.symbol == 1) out.Put(item.extra, 4);
    if (item.symbol == 2) out.Put(item.extra, 9);
  }
}

void WriteBlock(BitSink& out, std::span<const Token> tokens, bool last, int limit,
                EncoderStats& stats) {
  // Main symbols are literals 0..255 and, for matches, 256 plus the distance slot.
  std::vector<uint64_t> main_freq(kMainCodeSymbols, 0);
  // Length symbol is match length minus 3, so lengths 3..256 map to 0..253.
  std::vector<uint64_t> length_freq(kLengthCodeSymbols, 0);
  for (const Token& token : tokens) {
    if (token.length == 0) {
      ++main_freq[token.value];
    } else {
      ++main_freq[kLiteralCount + DistanceSlot(token.value)];
      ++length_freq[token.length - kMinMatch];
    }
  }
  // The end marker is counted once, so it gets a code even in a block with no tokens.
  ++main_freq[kEndOfBlockSymbol];
  EnsureTwoCodes(main_freq);
  EnsureTwoCodes(length_freq);
  const std::vector<int> main_lengths = CodeLengths(main_freq, limit);
  const std::vector<int> length_lengths = CodeLengths(length_freq, limit);
  const std::vector<uint32_t> main_codes = CanonicalCodes(main_lengths);
  const std::vector<uint32_t> length_codes = CanonicalCodes(length_lengths);
  for (int length : main_lengths) stats.max_code_length = std::max(stats.max_code_length, length);
  for (int length : length_lengths) {
    stats.max_code_length = std::max(stats.max_code_length, length);
  }

  WriteCodeTable(out, main_lengths, limit);
  WriteCodeTable(out, length_lengths, limit);
  for (const Token& token : tokens) {
    if (token.length == 0) {
      out.PutCode(main_codes[token.value], main_lengths[token.value]);
      stats.output_size += 1;
      // Each pair holds the bit position after the token, counting the ignored first bit, and the
      // bytes produced so far.
      stats.token_ends.push_back({out.bit_count(), stats.output_size});
      continue;
    }
    const int slot = DistanceSlot(token.value);
    const int symbol = kLiteralCount + slot;
    out.PutCode(main_codes[symbol], main_lengths[symbol]);
    // Slots 0 and 1 stand for one distance each and send no field. Slot s of 2 or more sends
    // distance - 2^(s-1) - 1 in s - 1 bits; e.g. distance 5 is slot 3 with field 0 in 2 bits.
    if (slot >= 2) out.Put(token.value - (1 << (slot - 1)) - 1, slot - 1);
    const int length_symbol = token.length - kMinMatch;
    out.PutCode(length_codes[length_symbol], length_lengths[length_symbol]);
    stats.output_size += token.length;
    stats.token_ends.push_back({out.bit_count(), stats.output_size});
    ++stats.matches;
    stats.max_distance = std::max(stats.max_distance, token.value);
    stats.max_match_length = std::max(stats.max_match_length, token.length);
  }
  out.PutCode(main_codes[kEndOfBlockSymbol], main_lengths[kEndOfBlockSymbol]);
  out.Put(kEndOfBlockExtra, kEndOfBlockExtraBits);
  // One bit marks whether this is the final block.
  out.Put(last ? 1 : 0, 1);
  ++stats.blocks;
}

}  // namespace

std::vector<uint8_t> EncodeStream(std::span<const uint8_t> input, const EncoderOptions& options,
                                  EncoderStats* stats) {
  EncoderStats local_stats;
  EncoderStats& s = stats ? *stats : local_stats;
  s = EncoderStats{};
  // The lower bound 9 is the depth that halving in CodeLengths can always reach for a 272-symbol
  // alphabet.
  const int limit = std::clamp(options.max_code_length, 9, 16);
  const size_t per_block = static_cast<size_t>(std::max(1, options.max_block_tokens));

  const std::vector<Token> tokens = FindTokens(input);
  BitSink out;
  out.Put(0, 1);  // the ignored first bit
  size_t start = 0;
  // Because this is a do-while, an empty input still gets one block, flagged last, holding only
  // the end marker.
  do {
    const size_t count = std::min(per_block, tokens.size() - start);
    const bool last = start + count == tokens.size();
    WriteBlock(out, std::span<const Token>(tokens).subspan(start, count), last, limit, s);
    start += count;
  } while (start < tokens.size());
  return out.Finish();
}

}  // namespace qv
