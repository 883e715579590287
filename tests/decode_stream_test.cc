#include "messages/decode_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "block_encoder.h"
#include "messages/message_table.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;
using qv::testing::BitWriter;

// ---- Feeding the decoder and collecting what it delivers -----------------

struct DecodeRun {
  int result = -1;
  Bytes output;
  std::vector<uint32_t> deliveries;
};

const Bytes* g_stream;
size_t g_read_pos;
bool g_read_ended;
int g_reads_after_end;
DecodeRun* g_run;
size_t g_stop_after;

int32_t FeedChunk(uint8_t* buffer, uint32_t size) {
  if (g_read_ended) ++g_reads_after_end;
  const size_t n = std::min<size_t>(size, g_stream->size() - g_read_pos);
  if (n == 0) {
    g_read_ended = true;
    return 0;
  }
  std::memcpy(buffer, g_stream->data() + g_read_pos, n);
  g_read_pos += n;
  return static_cast<int32_t>(n);
}

int32_t Collect(const uint8_t* buffer, uint32_t count) {
  g_run->output.insert(g_run->output.end(), buffer, buffer + count);
  g_run->deliveries.push_back(count);
  return g_run->deliveries.size() == g_stop_after ? kStopDecoding : 0;
}

// Decodes `stream` fed in full 8,192-byte chunks. `stop_after` > 0 makes the
// write callback ask for a stop on that call.
DecodeRun Decode(const Bytes& stream, size_t stop_after = 0) {
  DecodeRun run;
  g_stream = &stream;
  g_read_pos = 0;
  g_read_ended = false;
  g_reads_after_end = 0;
  g_run = &run;
  g_stop_after = stop_after;
  run.result = DecodeStream(Collect, FeedChunk);
  EXPECT_EQ(g_reads_after_end, 0) << "the read callback was called after it reported the end";
  for (size_t i = 0; i + 1 < run.deliveries.size(); ++i) {
    EXPECT_EQ(run.deliveries[i], kDecodeDeliverySize) << "delivery " << i;
  }
  return run;
}

// Leaves 8,192 zero bytes in the decoder's input buffer and junk-free zeros
// nowhere else: what a decoder that reads past the stream's end would find.
void FillInputBufferWithZeros() {
  const Bytes zeros(kDecodeInputChunk, 0);
  EXPECT_EQ(Decode(zeros).result, kDecodeMalformed);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- Hand-built streams -----------------------------------------------------

// Canonical codes in the format's order (shortest first; within one length
// the highest symbol first). Symbols past a full tree get no code (length 0).
std::vector<uint32_t> CanonicalCodes(std::vector<int>& lengths) {
  std::vector<int> order;
  for (int s = static_cast<int>(lengths.size()) - 1; s >= 0; --s) {
    if (lengths[s] > 0) order.push_back(s);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return lengths[a] < lengths[b]; });
  std::vector<uint32_t> codes(lengths.size(), 0);
  uint64_t code = 0;  // next free code, scaled to 16 bits
  for (int s : order) {
    if (code >= (1u << 16)) {
      lengths[s] = 0;
      continue;
    }
    codes[s] = static_cast<uint32_t>(code >> (16 - lengths[s]));
    code += 1u << (16 - lengths[s]);
  }
  return codes;
}

// A PreCode in which symbols 0 to 15 have 4-bit codes (symbol s gets the code
// 15 - s) and 16 to 18 none: k = 3, then sixteen lengths of 4.
void WriteFlatPreCode(BitWriter& w) {
  w.Bits(3, 5);
  for (int s = 0; s < 16; ++s) w.Bits(4, 3);
}
void WriteItem(BitWriter& w, int item) { w.Code(15 - item, 4); }

// A table sent with the flat PreCode, one item per length, trailing zeros
// left to z.
void WriteTable(BitWriter& w, const std::vector<int>& lengths) {
  WriteFlatPreCode(w);
  int sent = static_cast<int>(lengths.size());
  while (sent > 0 && lengths[sent - 1] == 0) --sent;
  w.Bits(static_cast<uint32_t>(lengths.size()) - sent, 9);
  for (int s = 0; s < sent; ++s) WriteItem(w, lengths[s] == 0 ? 0 : lengths[s] + 2);
}

std::vector<int> Lengths(int n, std::initializer_list<std::pair<int, int>> codes) {
  std::vector<int> lengths(n, 0);
  for (auto [symbol, length] : codes) lengths[symbol] = length;
  return lengths;
}

// MainCode: symbols 0-239 get 8 bits, 240-271 get 9 (so every match symbol
// takes a node walk). LengthCode: symbols 0 and 1 get 7 bits, the rest 8.
std::vector<int> WideMainLengths() {
  std::vector<int> lengths(272, 8);
  for (int s = 240; s < 272; ++s) lengths[s] = 9;
  return lengths;
}
std::vector<int> WideLengthLengths() {
  std::vector<int> lengths(254, 8);
  lengths[0] = lengths[1] = 7;
  return lengths;
}

class StreamBuilder {
 public:
  StreamBuilder() { w.Bit(0); }
  StreamBuilder& Block(std::vector<int> main, std::vector<int> length) {
    WriteTable(w, main);
    WriteTable(w, length);
    main_lengths_ = main;
    length_lengths_ = length;
    main_codes_ = CanonicalCodes(main_lengths_);
    length_codes_ = CanonicalCodes(length_lengths_);
    return *this;
  }
  StreamBuilder& Literal(int byte) {
    w.Code(main_codes_[byte], main_lengths_[byte]);
    return *this;
  }
  // A match token written from its slot and field.
  StreamBuilder& Slot(int slot, uint32_t x) {
    w.Code(main_codes_[256 + slot], main_lengths_[256 + slot]);
    if (slot >= 2) w.Bits(x, slot - 1);
    return *this;
  }
  StreamBuilder& Length(int length) {
    w.Code(length_codes_[length - 3], length_lengths_[length - 3]);
    return *this;
  }
  StreamBuilder& Match(int distance, int length) {
    const int slot = distance <= 2 ? distance - 1 : std::bit_width(unsigned(distance - 1));
    Slot(slot, slot >= 2 ? distance - (1 << (slot - 1)) - 1 : 0);
    return Length(length);
  }
  StreamBuilder& EndOfBlock(bool last) {
    Slot(15, 16383);
    w.Bit(last ? 1 : 0);
    return *this;
  }
  Bytes bytes() const { return w.bytes(); }

  BitWriter w;

 private:
  std::vector<int> main_lengths_, length_lengths_;
  std::vector<uint32_t> main_codes_, length_codes_;
};

// ---- Data for round trips -------------------------------------------------

Bytes TextLike(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"resource ", "archive ", "entry ",  "file ", "ok ",
                                       "data\r\n",  "zwr4 ",    "unpack ", "%s ",   "mask "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* word = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), word, word + std::strlen(word));
    if (rng() % 7 == 0) out.push_back(static_cast<uint8_t>(rng()));
  }
  out.resize(n);
  return out;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Bytes with a geometric distribution, so rare literals get long codes.
Bytes Skewed(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::geometric_distribution<int> dist(0.35);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(std::min(dist(rng), 255));
  return out;
}

// The decoded message block the program carries (243 bytes from the first
// offset field on).
Bytes StoredTexts() {
  const auto* base = reinterpret_cast<const uint8_t*>(Message(MsgNotArchive)) - 36;
  return Bytes(base, base + 243);
}

// ---- Tests ------------------------------------------------------------------

const Bytes kWorkedExample = {0x1A, 0x29, 0x2C, 0x00, 0x62, 0x40, 0x19, 0x74, 0x40, 0x80, 0xBC,
                              0xCB, 0xBD, 0x00, 0xD9, 0xA7, 0xE6, 0x62, 0xC6, 0xFF, 0x1F};

TEST(DecodeStreamTest, WorkedExampleDecodesInOneDelivery) {
  Bytes first_bit_set = kWorkedExample;
  first_bit_set[0] |= 1;
  Bytes padding_set = kWorkedExample;
  padding_set.back() |= 0xE0;
  Bytes trailing_junk = kWorkedExample;
  trailing_junk.insert(trailing_junk.end(), {0x00, 0xFF, 0x13});
  const struct {
    const char* name;
    Bytes stream;
  } kCases[] = {{"as given", kWorkedExample},
                {"ignored first bit set", first_bit_set},
                {"padding after the last-block flag set", padding_set},
                {"bytes after the stream", trailing_junk}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const DecodeRun run = Decode(c.stream);
    EXPECT_EQ(run.result, kDecodeOk);
    EXPECT_EQ(run.output, Text("Ok Ok Ok!!!!!!"));
    EXPECT_EQ(run.deliveries, std::vector<uint32_t>{14});
  }
}

TEST(DecodeStreamTest, EncodedDataRoundTrips) {
  Bytes far_repeat = RandomBytes(32767, 7);
  far_repeat.insert(far_repeat.end(), far_repeat.begin(), far_repeat.begin() + 300);
  Bytes runs(1000, 'x');
  runs.insert(runs.end(), 700, 'y');
  const Bytes text40k = TextLike(40000, 1);
  const struct {
    const char* name;
    Bytes data;
    EncoderOptions options;
    std::vector<uint32_t> deliveries;
    std::function<bool(const EncoderStats&)> exercised;
  } kCases[] = {
      {"empty", {}, {}, {}, nullptr},
      {"one byte", {'Q'}, {}, {1}, nullptr},
      {"the message block", StoredTexts(), {}, {243}, nullptr},
      {"33,023 bytes: one delivery", TextLike(33023, 2), {}, {33023}, nullptr},
      {"33,024 bytes: a full window, then the rest", TextLike(33024, 3), {}, {32768, 256}, nullptr},
      {"40,000 bytes", text40k, {}, {32768, 7232}, nullptr},
      {"several blocks",
       text40k,
       {.max_block_tokens = 300},
       {32768, 7232},
       [](const EncoderStats& s) { return s.blocks > 10; }},
      {"random bytes", RandomBytes(70000, 4), {}, {32768, 32768, 4464}, nullptr},
      {"codes longer than 8 bits",
       Skewed(20000, 5),
       {},
       {20000},
       [](const EncoderStats& s) { return s.max_code_length > 8; }},
      {"a match at distance 32,767",
       far_repeat,
       {},
       {32768, 299},
       [](const EncoderStats& s) { return s.max_distance == 32767; }},
      {"runs of 256",
       runs,
       {},
       {1700},
       [](const EncoderStats& s) { return s.max_match_length == 256; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EncoderStats stats;
    const Bytes stream = EncodeStream(c.data, c.options, &stats);
    if (c.exercised) {
      EXPECT_TRUE(c.exercised(stats)) << "the case did not use what it is for";
    }
    const DecodeRun run = Decode(stream);
    EXPECT_EQ(run.result, kDecodeOk);
    EXPECT_TRUE(run.output == c.data);
    EXPECT_EQ(run.deliveries, c.deliveries);
  }
}

TEST(DecodeStreamTest, Slot15WithAllOnesEndsTheBlockAndOtherwiseReachesBack32767) {
  for (const uint32_t x : {16382u, 16383u}) {
    SCOPED_TRACE(x);
    StreamBuilder b;
    b.Block(WideMainLengths(), WideLengthLengths()).Literal('X').Literal('Y');
    for (int i = 0; i < 127; ++i) b.Match(1, 256);
    b.Match(1, 253);  // 'X' and 32,766 'Y'
    b.Slot(15, x);
    Bytes expected(32767, 'Y');
    expected[0] = 'X';
    if (x == 16382) {
      b.Length(3).EndOfBlock(true);
      expected.insert(expected.end(), {'X', 'Y', 'Y'});
    } else {
      b.w.Bit(1);  // last-block flag right after the field
    }
    const DecodeRun run = Decode(b.bytes());
    EXPECT_EQ(run.result, kDecodeOk);
    EXPECT_TRUE(run.output == expected) << "size " << run.output.size();
  }
}

TEST(DecodeStreamTest, CodeTablesNeedAWholeTreeAndGiveOverfullCodesToTheHighestSymbols) {
  const struct {
    const char* name;
    std::vector<int> main;
    int result;
    const char* output;
  } kCases[] = {
      {"no code at all", Lengths(272, {}), kDecodeMalformed, ""},
      {"one code of length 1", Lengths(272, {{271, 1}}), kDecodeMalformed, ""},
      {"sum below 65,536", Lengths(272, {{271, 1}, {'a', 2}}), kDecodeMalformed, ""},
      {"over-full, not a multiple", Lengths(272, {{271, 1}, {'a', 1}, {'b', 1}}), kDecodeMalformed,
       ""},
      {"two codes of length 1", Lengths(272, {{271, 1}, {'a', 1}}), kDecodeOk, "aa"},
      {"over-full, twice the tree",
       Lengths(272, {{271, 1}, {'b', 1}, {'a', 1}, {'c', 2}, {'d', 2}}), kDecodeOk, "bb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    w.Bit(0);
    WriteTable(w, c.main);
    WriteTable(w, Lengths(254, {{0, 1}, {1, 1}}));
    // 271 has code 0 and the next symbol code 1 wherever the table is valid.
    w.Bit(1).Bit(1).Bit(0).Repeat(1, 14).Bit(1);
    const DecodeRun run = Decode(w.bytes());
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.output, Text(c.output));
  }
}

TEST(DecodeStreamTest, PreCodeLengthAfterSevenCountsOnesWithoutWrapping) {
  // Symbol 17's length is 7 plus `ones`; symbols 0-15 already form a full
  // code, so only a length above 16 (no code) leaves the PreCode valid.
  const struct {
    int ones;
    int result;
  } kCases[] = {{9, kDecodeMalformed}, {10, kDecodeOk}, {250, kDecodeOk}, {258, kDecodeOk}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ones);
    BitWriter w;
    w.Bit(0);
    w.Bits(0, 5);  // k = 0: all 19 lengths sent
    for (int s = 0; s < 16; ++s) w.Bits(4, 3);
    w.Bits(0, 3);                           // symbol 16
    w.Bits(7, 3).Repeat(1, c.ones).Bit(0);  // symbol 17
    w.Bits(0, 3);                           // symbol 18
    w.Bits(0, 9);                           // z = 0
    for (int s = 0; s < 272; ++s) WriteItem(w, s == 'a' || s == 271 ? 3 : 0);
    WriteTable(w, Lengths(254, {{0, 1}, {1, 1}}));
    w.Bit(1).Bit(0).Repeat(1, 14).Bit(1);  // 'a', end of block, last
    const DecodeRun run = Decode(w.bytes());
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.output, c.result == kDecodeOk ? Text("a") : Bytes{});
  }
}

TEST(DecodeStreamTest, ZeroRunsCoverExactlyTheirCount) {
  // Each case writes the 97 zero lengths in front of 'a' differently; a
  // miscount moves the code to another byte or breaks the table.
  using Items = std::vector<std::pair<int, int>>;  // PreCode item, field
  const struct {
    const char* name;
    Items items;
  } kCases[] = {
      {"97 single zeros", Items(97, {0, 0})},
      {"one long run: 20 + 77", {{2, 77}}},
      {"runs of 19 as 18 and one more",
       {{1, 15},
        {0, 0},
        {1, 15},
        {0, 0},
        {1, 15},
        {0, 0},
        {1, 15},
        {0, 0},
        {1, 15},
        {0, 0},
        {0, 0},
        {0, 0}}},
      {"shortest runs: 3 each and 1", Items(32, {1, 0})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Items items = c.items;
    if (items.size() == 32) items.push_back({0, 0});  // 32 * 3 + 1 = 97
    BitWriter w;
    w.Bit(0);
    WriteFlatPreCode(w);
    w.Bits(0, 9);
    for (auto [item, field] : items) {
      WriteItem(w, item);
      if (item == 1) w.Bits(field, 4);
      if (item == 2) w.Bits(field, 9);
    }
    WriteItem(w, 3);                  // 'a': length 1
    WriteItem(w, 2), w.Bits(153, 9);  // 98-270: 173 zeros
    WriteItem(w, 3);                  // 271: length 1
    // LengthCode: two codes, then a run of 531 that is cut at symbol 253.
    WriteFlatPreCode(w);
    w.Bits(0, 9);
    WriteItem(w, 3), WriteItem(w, 3), WriteItem(w, 2), w.Bits(511, 9);
    w.Bit(1).Bit(0).Repeat(1, 14).Bit(1);  // 'a', end of block, last
    const DecodeRun run = Decode(w.bytes());
    EXPECT_EQ(run.result, kDecodeOk);
    EXPECT_EQ(run.output, Text("a"));
  }
}

TEST(DecodeStreamTest, MatchBeforeTheOutputStartCopiesZeros) {
  // A previous decode leaves its bytes all over the window.
  const Bytes filler(40000, 0xAB);
  ASSERT_EQ(Decode(EncodeStream(filler)).output, filler);

  StreamBuilder b;
  b.Block(WideMainLengths(), WideLengthLengths()).Match(3, 5).Literal('a').Match(256, 4);
  b.EndOfBlock(true);
  const DecodeRun run = Decode(b.bytes());
  EXPECT_EQ(run.result, kDecodeOk);
  EXPECT_EQ(run.output, (Bytes{0, 0, 0, 0, 0, 'a', 0, 0, 0, 0}));
}

TEST(DecodeStreamTest, StopStatusEndsDecodingAtOnceWithResult0) {
  const Bytes data = TextLike(70000, 9);
  const Bytes stream = EncodeStream(data);
  const Bytes cut(stream.begin(), stream.begin() + stream.size() * 3 / 4);
  const struct {
    const char* name;
    const Bytes& stream;
    size_t stop_after;
    std::vector<uint32_t> deliveries;
  } kCases[] = {
      {"on the first full window", stream, 1, {32768}},
      {"on the second full window", stream, 2, {32768, 32768}},
      {"on the final delivery of a malformed stream", cut, 2, {32768, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const DecodeRun run = Decode(c.stream, c.stop_after);
    EXPECT_EQ(run.result, kDecodeOk);
    ASSERT_EQ(run.deliveries.size(), c.deliveries.size());
    for (size_t i = 0; i < c.deliveries.size(); ++i) {
      if (c.deliveries[i] != 0) {  // 0: whatever the cut stream decoded
        EXPECT_EQ(run.deliveries[i], c.deliveries[i]);
      }
    }
    EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), data.begin()));
  }
  EXPECT_EQ(Decode(cut).result, kDecodeMalformed) << "without the stop the cut stream fails";
}

// Output that the first `bytes` bytes of an encoded stream fully hold.
size_t OutputHeldBy(const EncoderStats& stats, size_t bytes) {
  size_t held = 0;
  for (const auto& end : stats.token_ends) {
    if (end.bit <= 8 * bytes) held = end.output;
  }
  return held;
}

TEST(DecodeStreamTest, CutStreamFailsAfterDeliveringTheDecodedPrefix) {
  EncoderStats small_stats, large_stats;
  const Bytes small = TextLike(3000, 11);
  const Bytes small_stream = EncodeStream(small, {.max_block_tokens = 200}, &small_stats);
  const Bytes large = TextLike(120000, 12);
  const Bytes large_stream = EncodeStream(large, {}, &large_stats);
  ASSERT_GT(large_stream.size(), 2 * kDecodeInputChunk);

  struct Cut {
    const Bytes* data;
    const Bytes* stream;
    const EncoderStats* stats;
    size_t at;
  };
  std::vector<Cut> cuts;
  for (size_t at = 0; at < small_stream.size(); ++at) {
    cuts.push_back({&small, &small_stream, &small_stats, at});
  }
  for (size_t at : {size_t{8191}, size_t{8192}, size_t{8193}, size_t{16383}, size_t{16384},
                    size_t{16385}, large_stream.size() - 1}) {
    cuts.push_back({&large, &large_stream, &large_stats, at});
  }
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.at);
    FillInputBufferWithZeros();
    const DecodeRun run = Decode(Bytes(cut.stream->begin(), cut.stream->begin() + cut.at));
    EXPECT_EQ(run.result, kDecodeMalformed);
    // Bytes past the held prefix may come from the look-ahead filler byte.
    const size_t held = OutputHeldBy(*cut.stats, cut.at);
    ASSERT_GE(run.output.size(), held);
    EXPECT_TRUE(std::equal(run.output.begin(), run.output.begin() + held, cut.data->begin()));
    if (::testing::Test::HasFailure()) break;
  }
}

// Once the stream has ended, a field that the held bits cannot cover ends
// decoding; nothing is read from the input buffer beyond the stream's bytes.
TEST(DecodeStreamTest, TruncatedStreamDoesNotDecodeStaleInputBytes) {
  // Zero bits decode as a match of 256 at distance 1, one bits as 'a'.
  BitWriter w;
  w.Bit(0);
  WriteTable(w, Lengths(272, {{'a', 1}, {256, 1}}));
  WriteTable(w, Lengths(254, {{0, 1}, {253, 1}}));
  const size_t table_bits = w.bit_count();
  while (w.bit_count() % 8 != 0) w.Bit(1);
  w.Repeat(1, 16);
  const size_t literals = w.bit_count() - table_bits;

  FillInputBufferWithZeros();
  const DecodeRun run = Decode(w.bytes());
  EXPECT_EQ(run.result, kDecodeMalformed);
  ASSERT_GE(run.output.size(), literals);
  // At most the one filler byte beyond the stream: four matches of 256.
  EXPECT_LE(run.output.size(), literals + 4 * 256);
  EXPECT_TRUE(
      std::all_of(run.output.begin(), run.output.end(), [](uint8_t b) { return b == 'a'; }));
}

TEST(DecodeStreamTest, LookAheadPastTheEndTakesOneFillerByteThenFails) {
  // 'b' has the 1-bit code 0. The stream ends on a byte of 'b' codes; the
  // last 7 of them stay below the 8 bits a lookup needs until the filler (the
  // first byte of the input buffer, whose first bit is the ignored 0) is
  // appended. That gives them and one more 'b'; the next look-ahead fails.
  BitWriter w;
  w.Bit(0);
  WriteTable(w, Lengths(272, {{'b', 1}, {'a', 2}, {271, 2}}));
  WriteTable(w, Lengths(254, {{0, 1}, {1, 1}}));
  const size_t table_bits = w.bit_count();
  while (w.bit_count() % 8 != 0) w.Bit(0);
  w.Repeat(0, 16);
  const size_t real_codes = w.bit_count() - table_bits;

  const DecodeRun run = Decode(w.bytes());
  EXPECT_EQ(run.result, kDecodeMalformed);
  EXPECT_EQ(run.output, Bytes(real_codes + 1, 'b'));
}

// Inputs kept from the fuzz corpus (fuzz/regressions/decode_stream; no fuzz
// run has found a fault yet). Mutations of the worked example: they pin the
// outcome of streams that are odd but must stay inside the buffers.
TEST(DecodeStreamTest, FuzzCorpusInputsKeepTheirOutcomes) {
  const struct {
    const char* hex;
    int result;
    size_t output_size;
  } kCases[] = {
      {"1a292c00624019744080bccbbd00a115e662c6413e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e"
       "3e3e3e3e3e3e1a6240000000bd000000001f00000700000000ff000000d9a7e6000000629700000000b50000"
       "0000000000000000000000000000000000000000000000c6ff1f",
       kDecodeOk, 3264},
      {"1a292c0001001a292c190031509800a7", kDecodeMalformed, 3},
      {"1a292c00624019744080bccbbd00d9a7e6ffffff", kDecodeMalformed, 11},
      {"1a292c00624019744080bccbbd00d9a7e66240ff1f", kDecodeMalformed, 14},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hex);
    Bytes stream;
    for (const char* p = c.hex; p[0] && p[1]; p += 2) {
      stream.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    const DecodeRun run = Decode(stream);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.output.size(), c.output_size);
  }
}

}  // namespace
}  // namespace qv
