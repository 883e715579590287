#include "messages/decode_stream.h"

#include <algorithm>
#include <cstring>

// Stream format, in reading order (bits are taken from each byte low bit
// first; a fixed-width field is read low bit first; a prefix code is read from
// its top bit):
//
//   1 bit            ignored (written as 0)
//   blocks, each:    MainCode table, LengthCode table, tokens,
//                    end-of-block token, 1-bit last-block flag
//
// Table (N = 272 for the MainCode, 254 for the LengthCode):
//   5 bits k         PreCode symbols 19-k..18 have length 0 (k capped at 19)
//   3 bits each      lengths of PreCode symbols 0..18-k; 7 is followed by a
//                    run of 1 bits closed by a 0, adding one per 1 bit
//   9 bits z         symbols N-z..N-1 have length 0 (z capped at N)
//   PreCode items    lengths of symbols 0..N-z-1:
//                      0       one length of 0
//                      1, r:4  r + 3 lengths of 0
//                      2, r:9  r + 20 lengths of 0
//                      3..18   one length of item - 2
//
// Tokens: a MainCode symbol below 256 is a literal byte. Otherwise slot
// s = symbol - 256; slots 0 and 1 are distances 1 and 2, slot s >= 2 is
// followed by an (s-1)-bit field x for the distance 2^(s-1) + x + 1. Slot 15
// with x = 16383 ends the block. A match then reads a LengthCode symbol v for
// the length v + 3.

namespace qv {
namespace {

constexpr int kHistorySize = 32768;
constexpr int kSpillSize = 512;
constexpr int kWindowSize = kHistorySize + kSpillSize;
// The window advances before a token once the output position reaches this.
constexpr int kAdvanceThreshold = kHistorySize + 256;
// Bytes cleared in front of the output start at every call.
constexpr int kClearedHistory = 256;
constexpr int kMinMatchLength = 3;
constexpr int kMaxMatchLength = 256;

constexpr int kPreCodeSymbols = 19;
constexpr int kMainCodeSymbols = 272;
constexpr int kLengthCodeSymbols = 254;
constexpr int kLiteralCount = 256;
constexpr int kMaxCodeLength = 16;
// Lengths are read into bytes but a run of 1 bits after a 7 stops counting
// here: everything above kMaxCodeLength means "no code".
constexpr int kNoCodeLength = kMaxCodeLength + 1;

constexpr int kEndOfBlockSlot = 15;
constexpr int kEndOfBlockExtra = (1 << (kEndOfBlockSlot - 1)) - 1;  // 16,383

// Fast-table entries (16 bits):
//   code of length L <= 8:  bits 0-10 symbol, bits 11-15 L
//   longer code:            kFastPairFlag | position of the node pair
//                           reached after the code's first 8 bits
// Leaf entries never exceed kFastLeafMax, pair entries always do.
constexpr int kFastBits = 8;
constexpr int kFastSize = 1 << kFastBits;
constexpr int kFastLengthShift = 11;
constexpr uint16_t kFastSymbolMask = (1 << kFastLengthShift) - 1;
constexpr uint16_t kFastPairFlag = 0xF800;
constexpr uint16_t kFastLeafMax = 0x4777;

constexpr int kLookAheadAllowance = 2;
// Returned in place of a value or symbol once the stream has ended too early.
constexpr int kNoInput = -1;
// Returned by FillCodeTree when the codes run out before the tree is full.
constexpr int kTreeFailed = -(1 << 16);

static_assert(kAdvanceThreshold - 1 + kMaxMatchLength <= kWindowSize,
              "a token started below the threshold must fit in the spill area");
static_assert(kAdvanceThreshold - kHistorySize >= kMaxMatchLength,
              "an advance must move at least one match length of bytes, so a "
              "wrapped match source may run on into the spill area");
static_assert((1 << kEndOfBlockSlot) - 1 < kHistorySize,
              "the largest match distance must stay inside the history");
static_assert(kMinMatchLength + kLengthCodeSymbols - 1 == kMaxMatchLength);
static_assert(kLiteralCount + kEndOfBlockSlot + 1 == kMainCodeSymbols);
static_assert(((kFastBits << kFastLengthShift) | (kMainCodeSymbols - 1)) <= kFastLeafMax,
              "leaf entries must stay distinguishable from pair entries");
static_assert(2 * kMainCodeSymbols - 1 <= kFastSymbolMask,
              "node positions must fit in the low 11 bits of a fast entry");

// One prefix code of `kSymbols` symbols.
template <int kSymbols>
struct CodeTable {
  static constexpr int kSymbolCount = kSymbols;
  // Indexed by the next 8 stream bits, first bit read at index bit 0; see the
  // entry layout above. Every entry is written by a successful build.
  uint16_t fast[kFastSize];
  // Pairs of slots: slot p is taken for a 0 bit, p + 1 for a 1 bit. A
  // positive slot is the position of the next pair; zero or below is a leaf
  // for symbol -slot. Position 0 is never a pair, so a full tree of at most
  // kSymbols leaves fits in 2 * kSymbols - 1 slots.
  int16_t nodes[2 * kSymbols - 1];
};

// The decoder's whole state; zero when the process starts.
struct Workspace {
  // Output history (kHistorySize bytes) followed by the spill area that takes
  // the bytes written past it until the next advance.
  uint8_t window[kWindowSize];
  // Index in `window` where the next output byte goes.
  int out_pos;
  // Set until the window has been advanced once (nothing to deliver then).
  bool first_advance;

  // The current input chunk; input[in_pos..in_end) is still unread.
  uint8_t input[kDecodeInputChunk];
  int in_pos;
  int in_end;
  // Set once the ReadCallback has reported the end of the stream.
  bool input_ended;

  // Bits read from the input but not yet used, next bit at bit 0.
  uint32_t bit_buffer;
  // Number of valid bits in bit_buffer (at most 15 between reads).
  int bit_count;
  // Look-ahead bytes DecodeSymbol may still invent past the end of input.
  int allowance;

  // Callbacks of the current call.
  ReadCallback read;
  WriteCallback write;

  CodeTable<kPreCodeSymbols> pre_code;
  CodeTable<kMainCodeSymbols> main_code;
  CodeTable<kLengthCodeSymbols> length_code;

  // Code lengths of the PreCode being read.
  uint8_t pre_lengths[kPreCodeSymbols];
  // Code lengths of the MainCode, then (read over them) of the LengthCode.
  uint8_t lengths[kMainCodeSymbols];

  // BuildCodeTable scratch: symbols with a code, shortest code first and
  // within one length from the highest symbol to the lowest.
  uint16_t sorted[kMainCodeSymbols];
  // Code length of each entry of `sorted`.
  uint8_t sorted_lengths[kMainCodeSymbols];
  // Entries in `sorted`, and how many the tree walk has handed out.
  int sorted_count;
  int sorted_next;
  // Next free position in the node array being filled.
  int next_pair;
};

Workspace g_workspace;

// Outcome of the block loop.
enum class BlocksEnd { kLastBlock, kMalformed, kStopped };

// Calls the ReadCallback for the next chunk unless the stream has ended.
// Returns the number of new bytes (0 at the end of the stream).
int FillInput(Workspace& ws) {
  if (ws.input_ended) return 0;
  int32_t count = ws.read(ws.input, kDecodeInputChunk);
  // A callback that claims more than the buffer holds is held to the buffer.
  count = std::clamp<int32_t>(count, 0, kDecodeInputChunk);
  ws.in_pos = 0;
  ws.in_end = count;
  if (count == 0) ws.input_ended = true;
  return count;
}

// The next stream byte, or kNoInput once the stream has ended.
int NextInputByte(Workspace& ws) {
  if (ws.in_pos == ws.in_end && FillInput(ws) == 0) return kNoInput;
  return ws.input[ws.in_pos++];
}

// Reads an n-bit field (1 <= n <= 14), low bit first. When fewer than n bits
// are held, the next two stream bytes are loaded above them as a little-endian
// word (the two bytes may come from two chunks).
//
// Format notes: only bytes the stream really has are loaded. When the stream
// has ended and the held bits (filler bits from DecodeSymbol included) cannot
// cover the field, returns kNoInput and decoding fails; a truncated stream
// therefore never decodes leftover buffer contents.
int GetBits(Workspace& ws, int n) {
  if (ws.bit_count < n) {
    for (int i = 0; i < 2; ++i) {
      const int byte = NextInputByte(ws);
      if (byte == kNoInput) break;
      ws.bit_buffer |= static_cast<uint32_t>(byte) << ws.bit_count;
      ws.bit_count += 8;
    }
    if (ws.bit_count < n) return kNoInput;
  }
  const int value = static_cast<int>(ws.bit_buffer & ((1u << n) - 1));
  ws.bit_buffer >>= n;
  ws.bit_count -= n;
  return value;
}

// Decodes one symbol of `table`, or returns kNoInput when the stream ends too
// early.
//
// Format notes: with fewer than 8 bits held, one byte is appended before the
// fast lookup. If the stream has ended there, the first time the first byte of
// the input buffer is appended instead as a filler (so the last symbols decode
// when fewer than 8 real bits remain); the second time decoding fails. A node
// walk for a code over 8 bits appends real bytes only and fails at the end of
// the stream.
template <int kSymbols>
int DecodeSymbol(Workspace& ws, const CodeTable<kSymbols>& table) {
  if (ws.bit_count < kFastBits) {
    int byte = NextInputByte(ws);
    if (byte == kNoInput) {
      if (--ws.allowance <= 0) return kNoInput;
      byte = ws.input[0];
    }
    ws.bit_buffer |= static_cast<uint32_t>(byte) << ws.bit_count;
    ws.bit_count += 8;
  }
  const uint16_t entry = table.fast[ws.bit_buffer & (kFastSize - 1)];
  if (entry <= kFastLeafMax) {
    const int length = entry >> kFastLengthShift;
    ws.bit_buffer >>= length;
    ws.bit_count -= length;
    return entry & kFastSymbolMask;
  }
  ws.bit_buffer >>= kFastBits;
  ws.bit_count -= kFastBits;
  int pos = entry & kFastSymbolMask;
  for (;;) {
    if (ws.bit_count == 0) {
      const int byte = NextInputByte(ws);
      if (byte == kNoInput) return kNoInput;
      ws.bit_buffer = static_cast<uint32_t>(byte);
      ws.bit_count = 8;
    }
    const int bit = ws.bit_buffer & 1;
    ws.bit_buffer >>= 1;
    --ws.bit_count;
    const int slot = table.nodes[pos + bit];
    if (slot <= 0) return -slot;
    pos = slot;
  }
}

// Gives the node at `depth` (path bits in reading order, first at bit 0) a
// leaf or a pair, depth first with bit 0 before bit 1, and returns its slot
// value. Returns kTreeFailed only if the codes ran out, which a sum of at
// least 65,536 rules out; the check keeps the walk bounded whatever happens.
template <int kSymbols>
int FillCodeTree(Workspace& ws, CodeTable<kSymbols>& table, int depth, int path) {
  if (ws.sorted_next == ws.sorted_count) return kTreeFailed;
  if (depth > 0 && ws.sorted_lengths[ws.sorted_next] == depth) {
    const int symbol = ws.sorted[ws.sorted_next++];
    if (depth <= kFastBits) {
      const uint16_t entry = static_cast<uint16_t>(symbol | (depth << kFastLengthShift));
      for (int i = path; i < kFastSize; i += 1 << depth) table.fast[i] = entry;
    }
    return -symbol;
  }
  if (depth == kMaxCodeLength) return kTreeFailed;
  const int pos = ws.next_pair;
  ws.next_pair += 2;
  if (depth == kFastBits) table.fast[path] = static_cast<uint16_t>(kFastPairFlag | pos);
  const int bit = depth < kFastBits ? 1 << depth : 0;
  const int zero = FillCodeTree(ws, table, depth + 1, path);
  if (zero == kTreeFailed) return kTreeFailed;
  const int one = FillCodeTree(ws, table, depth + 1, path | bit);
  if (one == kTreeFailed) return kTreeFailed;
  table.nodes[pos] = static_cast<int16_t>(zero);
  table.nodes[pos + 1] = static_cast<int16_t>(one);
  return pos;
}

// Builds `table` from one code length per symbol. Fails when no symbol has a
// code or when the Kraft sum (in units of 2^-16) is not a multiple of 65,536.
//
// Format notes: a length of 0 or above 16 means no code. Codes are canonical
// over the order "shortest first, within one length highest symbol first".
// An over-full code (sum a larger multiple of 65,536) is accepted: codes are
// handed out in that order until the tree is full and the rest get none.
template <int kSymbols>
bool BuildCodeTable(Workspace& ws, const uint8_t* lengths, CodeTable<kSymbols>& table) {
  int count[kMaxCodeLength + 1] = {};
  for (int symbol = 0; symbol < kSymbols; ++symbol) {
    if (lengths[symbol] >= 1 && lengths[symbol] <= kMaxCodeLength) ++count[lengths[symbol]];
  }
  uint32_t sum = 0;
  int start[kMaxCodeLength + 1] = {};
  int total = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    sum += static_cast<uint32_t>(count[length]) << (kMaxCodeLength - length);
    start[length] = total;
    total += count[length];
  }
  if (total == 0 || (sum & 0xFFFF) != 0) return false;

  for (int symbol = kSymbols - 1; symbol >= 0; --symbol) {
    const int length = lengths[symbol];
    if (length < 1 || length > kMaxCodeLength) continue;
    ws.sorted[start[length]] = static_cast<uint16_t>(symbol);
    ws.sorted_lengths[start[length]] = static_cast<uint8_t>(length);
    ++start[length];
  }
  ws.sorted_count = total;
  ws.sorted_next = 0;
  ws.next_pair = 1;
  return FillCodeTree(ws, table, 0, 0) != kTreeFailed;
}

// Reads one code-length field of the PreCode: 3 bits, and for 7 a run of 1
// bits closed by a 0. Returns kNoInput when the stream ends.
//
// Format notes: the run is read to its closing 0 however long it is, and the
// length saturates above 16 (no code) instead of wrapping.
int ReadPreCodeLength(Workspace& ws) {
  int length = GetBits(ws, 3);
  if (length != 7) return length;
  for (;;) {
    const int bit = GetBits(ws, 1);
    if (bit == kNoInput) return kNoInput;
    if (bit == 0) return length;
    if (length < kNoCodeLength) ++length;
  }
}

// Reads a table in the layout above and builds `table` from it. Fails on the
// end of the stream or when the PreCode or the table itself fails to build.
template <int kSymbols>
bool ReadCodeTable(Workspace& ws, CodeTable<kSymbols>& table) {
  int k = GetBits(ws, 5);
  if (k == kNoInput) return false;
  k = std::min(k, kPreCodeSymbols);
  const int pre_sent = kPreCodeSymbols - k;
  for (int symbol = 0; symbol < kPreCodeSymbols; ++symbol) {
    int length = 0;
    if (symbol < pre_sent) {
      length = ReadPreCodeLength(ws);
      if (length == kNoInput) return false;
    }
    ws.pre_lengths[symbol] = static_cast<uint8_t>(length);
  }
  if (!BuildCodeTable(ws, ws.pre_lengths, ws.pre_code)) return false;

  int z = GetBits(ws, 9);
  if (z == kNoInput) return false;
  z = std::min(z, kSymbols);
  const int sent = kSymbols - z;
  std::fill(ws.lengths + sent, ws.lengths + kSymbols, 0);
  int symbol = 0;
  while (symbol < sent) {
    const int item = DecodeSymbol(ws, ws.pre_code);
    if (item == kNoInput) return false;
    if (item >= 3) {
      ws.lengths[symbol++] = static_cast<uint8_t>(item - 2);
      continue;
    }
    int run = 1;
    if (item == 1 || item == 2) {
      const int r = GetBits(ws, item == 1 ? 4 : 9);
      if (r == kNoInput) return false;
      run = r + (item == 1 ? 3 : 20);
    }
    // A run past the last sent symbol ends there.
    run = std::min(run, sent - symbol);
    std::fill(ws.lengths + symbol, ws.lengths + symbol + run, 0);
    symbol += run;
  }
  return BuildCodeTable(ws, ws.lengths, table);
}

// Delivers the oldest 32,768 bytes not yet delivered (none before the first
// advance) and moves the spill area to the start of the window. Returns false
// when the WriteCallback asked to stop.
//
// Format notes: the moved bytes also stay in the spill area, where a match
// whose source wrapped into the end of the history runs on; an advance moves
// at least 256 bytes, so such a source never passes them.
bool AdvanceWindow(Workspace& ws) {
  if (!ws.first_advance &&
      ws.write(ws.window, static_cast<uint32_t>(kHistorySize)) == kStopDecoding) {
    return false;
  }
  ws.first_advance = false;
  std::memcpy(ws.window, ws.window + kHistorySize, ws.out_pos - kHistorySize);
  ws.out_pos -= kHistorySize;
  return true;
}

// Decodes the tokens of one block up to and including its end-of-block token.
BlocksEnd DecodeTokens(Workspace& ws) {
  for (;;) {
    if (ws.out_pos >= kAdvanceThreshold && !AdvanceWindow(ws)) return BlocksEnd::kStopped;
    const int symbol = DecodeSymbol(ws, ws.main_code);
    if (symbol == kNoInput) return BlocksEnd::kMalformed;
    if (symbol < kLiteralCount) {
      ws.window[ws.out_pos++] = static_cast<uint8_t>(symbol);
      continue;
    }
    const int slot = symbol - kLiteralCount;
    int distance = slot + 1;
    if (slot >= 2) {
      const int x = GetBits(ws, slot - 1);
      if (x == kNoInput) return BlocksEnd::kMalformed;
      if (slot == kEndOfBlockSlot && x == kEndOfBlockExtra) return BlocksEnd::kLastBlock;
      distance = (1 << (slot - 1)) + x + 1;
    }
    const int length_symbol = DecodeSymbol(ws, ws.length_code);
    if (length_symbol == kNoInput) return BlocksEnd::kMalformed;
    const int length = length_symbol + kMinMatchLength;
    int source = ws.out_pos - distance;
    if (source < 0) source += kHistorySize;
    // Byte by byte, so a distance below the length repeats fresh output.
    for (int i = 0; i < length; ++i) ws.window[ws.out_pos++] = ws.window[source++];
  }
}

// Reads blocks until the last one has ended, the stream fails, or the
// WriteCallback stops decoding. (kLastBlock from DecodeTokens only means the
// end of one block.)
BlocksEnd DecodeBlocks(Workspace& ws) {
  for (;;) {
    if (!ReadCodeTable(ws, ws.main_code)) return BlocksEnd::kMalformed;
    if (!ReadCodeTable(ws, ws.length_code)) return BlocksEnd::kMalformed;
    const BlocksEnd end = DecodeTokens(ws);
    if (end != BlocksEnd::kLastBlock) return end;
    const int last = GetBits(ws, 1);
    if (last == kNoInput) return BlocksEnd::kMalformed;
    if (last == 1) return BlocksEnd::kLastBlock;
  }
}

}  // namespace

int DecodeStream(WriteCallback write, ReadCallback read) {
  Workspace& ws = g_workspace;
  ws.read = read;
  ws.write = write;
  ws.in_pos = 0;
  ws.in_end = 0;
  ws.input_ended = false;
  ws.bit_buffer = 0;
  ws.bit_count = 0;
  ws.allowance = kLookAheadAllowance;
  const bool have_first_bit = GetBits(ws, 1) != kNoInput;
  std::memset(ws.window + kHistorySize - kClearedHistory, 0, kClearedHistory);
  ws.out_pos = kHistorySize;
  ws.first_advance = true;

  const BlocksEnd end = have_first_bit ? DecodeBlocks(ws) : BlocksEnd::kMalformed;
  if (end == BlocksEnd::kStopped) return kDecodeOk;

  int result = end == BlocksEnd::kLastBlock ? kDecodeOk : kDecodeMalformed;
  const int undelivered = ws.first_advance ? kHistorySize : 0;
  if (ws.out_pos > undelivered &&
      ws.write(ws.window + undelivered, static_cast<uint32_t>(ws.out_pos - undelivered)) ==
          kStopDecoding) {
    result = kDecodeOk;
  }
  return result;
}

}  // namespace qv
