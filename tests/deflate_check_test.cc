// The structure check that guards the fast inflate path: it must accept
// every stream zlib decodes and refuse the header and code faults that zlib
// refuses but the ISA-L engine lets through.
#include "archive/deflate_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <string>

#include "archive/archive_writer.h"
#include "archive/entry_data.h"
#include "bit_writer.h"
#include "inflate_diff.h"
#include "test_data.h"

namespace qv {
namespace {

using testing::BitWriter;

constexpr uint32_t kDistanceBases[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                         17,   25,   33,   49,   65,   97,    129,   193,
                                         257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                         4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

using Lengths = std::map<int, int>;  // symbol -> code length
using Codes = std::map<int, std::pair<uint32_t, int>>;

Codes Canonical(const Lengths& lengths) {
  std::vector<std::pair<int, int>> order;  // (length, symbol)
  for (const auto& [symbol, length] : lengths)
    if (length) order.push_back({length, symbol});
  std::sort(order.begin(), order.end());
  Codes codes;
  uint32_t code = 0;
  int previous = 0;
  for (const auto& [length, symbol] : order) {
    code <<= (length - previous);
    previous = length;
    codes[symbol] = {code++, length};
  }
  return codes;
}

// One final dynamic block that sends `literals` and `distances` lengths
// (each coded as itself through a code-length code of 16 four-bit codes,
// unless `cl` overrides it) and then the bytes of `text` as literals. The
// result is a whole zlib stream with a correct check value.
std::string DynamicStream(const Lengths& literals, const Lengths& distances,
                          const std::string& text, Lengths cl = {}) {
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(2, 2);
  int nlit = 257, ndist = 1;
  for (const auto& [s, l] : literals) nlit = std::max(nlit, s + 1);
  for (const auto& [s, l] : distances) ndist = std::max(ndist, s + 1);
  if (cl.empty())
    for (int i = 0; i < 16; ++i) cl[i] = 4;
  const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.Bits(nlit - 257, 5);
  w.Bits(ndist - 1, 5);
  w.Bits(15, 4);  // all 19 code-length lengths
  for (int s : order) w.Bits(cl.count(s) ? cl[s] : 0, 3);
  const Codes cl_codes = Canonical(cl);
  auto length_of = [](const Lengths& m, int s) { return m.count(s) ? m.at(s) : 0; };
  for (int s = 0; s < nlit; ++s) w.Code(cl_codes.at(length_of(literals, s)).first, cl_codes.at(length_of(literals, s)).second);
  for (int s = 0; s < ndist; ++s) w.Code(cl_codes.at(length_of(distances, s)).first, cl_codes.at(length_of(distances, s)).second);
  const Codes lit_codes = Canonical(literals);
  for (unsigned char c : text) w.Code(lit_codes.at(c).first, lit_codes.at(c).second);
  w.Code(lit_codes.at(256).first, lit_codes.at(256).second);
  const uLong adler = adler32(1, reinterpret_cast<const Bytef*>(text.data()),
                              static_cast<uInt>(text.size()));
  std::string out = "\x78\x01" + w.String();
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(adler >> shift));
  return out;
}

DeflateCheck::State CheckWhole(const std::string& zlib_stream) {
  DeflateCheck check;
  check.Reset();
  std::string raw = zlib_stream.substr(2);
  DeflateCheck::State state = DeflateCheck::State::kNeedInput;
  for (size_t at = 0; state == DeflateCheck::State::kNeedInput; at += 65536) {
    const size_t n = std::min<size_t>(65536, raw.size() - std::min(at, raw.size()));
    state = check.Feed(reinterpret_cast<const uint8_t*>(raw.data()) + std::min(at, raw.size()), n,
                       at + n >= raw.size());
  }
  return state;
}

// Streams with faults that zlib refuses at the header, each given a check
// value that matches what a lax decoder makes of it.
TEST(DeflateCheckTest, RefusesWhatZlibRefuses) {
  const Lengths literal_a = {{'A', 1}, {256, 1}};
  const Lengths two_distances = {{0, 1}, {1, 1}};
  const struct {
    const char* what;
    std::string stream;
    bool zlib_accepts;
  } cases[] = {
      {"complete codes", DynamicStream(literal_a, two_distances, "AAAAA"), true},
      {"one one-bit distance code", DynamicStream(literal_a, {{0, 1}}, "AAAAA"), true},
      {"no distance code", DynamicStream(literal_a, {{0, 0}}, "AAAAA"), true},
      {"incomplete literal code", DynamicStream({{'A', 1}, {256, 2}}, two_distances, "AAAAA"),
       false},
      {"incomplete distance code", DynamicStream(literal_a, {{0, 1}, {1, 2}}, "AAAAA"), false},
      {"incomplete code-length code",
       DynamicStream(literal_a, two_distances, "AAAAA", {{0, 2}, {1, 2}, {2, 3}}), false},
      {"over-subscribed distance code", DynamicStream(literal_a, {{0, 1}, {1, 1}, {2, 1}}, "AAAAA"),
       false},
      {"31 distance codes", DynamicStream(literal_a, {{0, 1}, {1, 1}, {30, 0}}, "AAAAA"), false},
      // Long enough for the ISA-L engine (short entries go straight to zlib),
      // in one input chunk, which is checked as it is read ...
      {"incomplete literal code, one chunk",
       DynamicStream({{'A', 1}, {256, 2}}, two_distances, std::string(100000, 'A')), false},
      // ... and spanning several, which are checked on the second thread.
      {"incomplete literal code, several chunks",
       DynamicStream({{'A', 1}, {256, 2}}, two_distances, std::string(600000, 'A')), false},
  };
  EntryWorkspace buffers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out(64, '\0');
    uLongf out_size = out.size();
    const int zlib_result =
        uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size,
                   reinterpret_cast<const Bytef*>(c.stream.data()), c.stream.size());
    ASSERT_EQ(zlib_result == Z_OK, c.zlib_accepts) << "fixture is not what it claims";
    EXPECT_EQ(CheckWhole(c.stream) == DeflateCheck::State::kAccepted, c.zlib_accepts);
    // And through the whole entry path, both ways: the fast result equals
    // zlib's.
    const testing::InflateCase entry{c.stream, static_cast<uint32_t>(c.stream.size())};
    for (const bool pair : {true, false}) {
      buffers.options.long_entries_on_both_threads = pair;
      EXPECT_EQ(testing::RunInflate(entry, /*fast=*/true, buffers),
                testing::RunInflate(entry, /*fast=*/false, buffers));
    }
  }
}

// A stored block of `lead` bytes 'A', then a final fixed-code block with one
// match of length 3 at `distance` and 100 literals 'B'. The check value is
// that of the output a decoder without the distance check would make.
// A stored block that is not the last, of `lead` bytes `fill`.
void StoredBlock(BitWriter& w, uint32_t lead, uint8_t fill) {
  w.Bits(0, 1);
  w.Bits(0, 2);
  w.Align();
  w.Bits(lead, 16);
  w.Bits(~lead & 0xFFFF, 16);
  for (uint32_t i = 0; i < lead; ++i) w.Bits(fill, 8);
}

std::string StoredThenMatch(uint32_t lead, uint32_t distance) {
  BitWriter w;
  StoredBlock(w, lead, 'A');
  w.Bits(1, 1);
  w.Bits(1, 2);
  w.Code(1, 7);  // length 3
  int symbol = 29;
  while (kDistanceBases[symbol] > distance) --symbol;
  w.Code(static_cast<uint32_t>(symbol), 5);
  w.Bits(distance - kDistanceBases[symbol], kDistanceExtraBits[symbol]);
  for (int i = 0; i < 100; ++i) w.Code(0x30 + 'B', 8);
  w.Code(0, 7);  // end of block
  std::string text(lead, 'A');
  text += "AAA" + std::string(100, 'B');
  const uLong adler = adler32(1, reinterpret_cast<const Bytef*>(text.data()),
                              static_cast<uInt>(text.size()));
  std::string out = "\x78\x01" + w.String();
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(adler >> shift));
  return out;
}

// A distance may reach back to the first byte of the output, not before it,
// also right at the edge of the 32 KiB window (where the check stops counting
// the output) and in a stream long enough for the fast symbol loop.
TEST(DeflateCheckTest, RefusesDistancesBeforeTheStart) {
  const struct {
    uint32_t lead, distance;
    bool zlib_accepts;
  } cases[] = {
      {10, 10, true},       {10, 11, false},      {10, 20, false},
      {32767, 32767, true}, {32767, 32768, false}, {32768, 32768, true},
  };
  EntryWorkspace buffers;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lead << " then " << c.distance);
    const std::string stream = StoredThenMatch(c.lead, c.distance);
    std::string out(c.lead + 200, '\0');
    uLongf out_size = out.size();
    const int zlib_result =
        uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size,
                   reinterpret_cast<const Bytef*>(stream.data()), stream.size());
    ASSERT_EQ(zlib_result == Z_OK, c.zlib_accepts) << "fixture is not what it claims";
    EXPECT_EQ(CheckWhole(stream) == DeflateCheck::State::kAccepted, c.zlib_accepts);
    const testing::InflateCase entry{stream, static_cast<uint32_t>(stream.size())};
    EXPECT_EQ(testing::RunInflate(entry, /*fast=*/true, buffers),
              testing::RunInflate(entry, /*fast=*/false, buffers));
  }
}

TEST(DeflateCheckTest, AcceptsWhatZlibWrites) {
  std::string text;
  uint32_t x = 7;
  while (text.size() < 300000) {
    x = x * 1103515245u + 12345u;
    text += (x & 0x30000) ? "the quick brown fox " : std::string(1, static_cast<char>(x >> 24));
  }
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(CheckWhole(CompressZlib(text, level)), DeflateCheck::State::kAccepted);
  }
  EXPECT_EQ(CheckWhole(CompressZlib("", 6)), DeflateCheck::State::kAccepted);
  // Fixed codes (short input) and a distance of 1 at the very start.
  EXPECT_EQ(CheckWhole(CompressZlib(std::string(1000, 'z'), 9)), DeflateCheck::State::kAccepted);
  // Cut short, it can never be accepted.
  const std::string cut = CompressZlib(text, 6);
  EXPECT_EQ(CheckWhole(cut.substr(0, cut.size() / 2)), DeflateCheck::State::kRejected);
}

// zlib's own verdict on raw deflate data: the last block reached with
// nothing refused on the way.
bool ZlibFinishes(const std::string& raw) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  std::string out(1 << 16, '\0');
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

struct FileVerdict {
  DeflateCheck::State state;
  bool second_used;
};

FileVerdict CheckAsFile(const std::string& raw, uint64_t split_minimum) {
  DeflateCheck check;
  int pieces = 0;
  const DeflateCheck::State state = testing::CheckWholeStream(check, raw, split_minimum, &pieces);
  EXPECT_GE(pieces, 1);
  return {state, check.second_used()};
}

// Text with some noise: dynamic blocks of every kind of symbol.
std::string Text(size_t size, uint32_t seed) {
  std::string text;
  uint32_t x = seed;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text += (x & 0x30000) ? "level " + std::to_string(x >> 20) + " tile; "
                          : std::string(1, static_cast<char>(x >> 24));
  }
  text.resize(size);
  return text;
}

// Letters of a small alphabet, the common ones often: literal codes of two
// to five bits, so that literals come two to a table lookup.
std::string Letters(size_t size, uint32_t seed) {
  std::string text;
  uint32_t x = seed;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text += "eeeettaaoinsrhl  "[(x >> 16) % 17];
  }
  return text;
}

std::string RawOf(const std::string& zlib_stream) {
  return zlib_stream.substr(2, zlib_stream.size() - 6);
}

void AgreeOnDamagedStreams(const std::string& raw) {
  ASSERT_GT(raw.size(), 200000u);
  EXPECT_TRUE(ZlibFinishes(raw));
  const FileVerdict clean = CheckAsFile(raw, 0);
  EXPECT_EQ(clean.state, DeflateCheck::State::kAccepted);
  EXPECT_TRUE(clean.second_used) << "the second reader should take over a clean stream";
  EXPECT_EQ(CheckAsFile(raw, DeflateCheck::kDefaultSplitMinimum).state,
            DeflateCheck::State::kAccepted);

  uint32_t x = 99;
  int refused = 0;
  for (int trial = 0; trial < 60; ++trial) {
    std::string damaged = raw;
    testing::DamageBytes(damaged, 1 + trial % 3, &x);
    if (trial % 10 == 9) damaged.resize(damaged.size() * (trial % 7 + 1) / 8);
    SCOPED_TRACE(trial);
    const bool zlib = ZlibFinishes(damaged);
    refused += zlib ? 0 : 1;
    const auto expected = zlib ? DeflateCheck::State::kAccepted : DeflateCheck::State::kRejected;
    EXPECT_EQ(CheckAsFile(damaged, 0).state, expected);
    EXPECT_EQ(CheckAsFile(damaged, DeflateCheck::kDefaultSplitMinimum).state, expected);
  }
  // Complete codes decode any bits, so much of the damage still passes.
  EXPECT_GE(refused, 5) << "too little of the damage is refused to test much";
}

// Over a file, with a second reader from the middle on and with one reader,
// the check agrees with zlib on a long stream however it is damaged.
TEST(DeflateCheckTest, TwoReadersAgreeWithZlibOnDamagedStreams) {
  for (const std::string& content : {Text(1200000, 5), Letters(1200000, 6)}) {
    SCOPED_TRACE(content.substr(0, 20));
    AgreeOnDamagedStreams(RawOf(CompressZlib(content, 6)));
  }
}

// Stored blocks around the middle that hold deflate data of their own: the
// second reader starts on a block that is none, and the first passes it.
TEST(DeflateCheckTest, SecondReaderOnAFalseBlockIsDropped) {
  // Raw deflate data whose first block is dynamic and not the last.
  z_stream inner{};
  deflateInit2(&inner, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  const std::string inner_text = Text(60000, 11);
  std::string embedded(deflateBound(&inner, inner_text.size()) + 64, '\0');
  inner.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(inner_text.data()));
  inner.avail_in = 30000;
  inner.next_out = reinterpret_cast<Bytef*>(embedded.data());
  inner.avail_out = static_cast<uInt>(embedded.size());
  deflate(&inner, Z_FULL_FLUSH);
  inner.avail_in = 30000;
  deflate(&inner, Z_FINISH);
  embedded.resize(inner.total_out);
  deflateEnd(&inner);
  std::string copies;
  while (copies.size() < 400000) copies += embedded;

  // Compressed text, the copies stored, compressed text again.
  z_stream z{};
  deflateInit(&z, 6);
  std::string stream(2000000, '\0');
  z.next_out = reinterpret_cast<Bytef*>(stream.data());
  z.avail_out = static_cast<uInt>(stream.size());
  auto feed = [&](const std::string& data, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    deflate(&z, flush);
  };
  const std::string before = Text(700000, 21), after = Text(700000, 22);
  feed(before, Z_NO_FLUSH);
  deflateParams(&z, 0, Z_DEFAULT_STRATEGY);
  feed(copies, Z_NO_FLUSH);
  deflateParams(&z, 6, Z_DEFAULT_STRATEGY);
  feed(after, Z_FINISH);
  stream.resize(z.total_out);
  deflateEnd(&z);
  const std::string raw = RawOf(stream);
  // The middle lies within the stored copies.
  ASSERT_GT(raw.size() / 2, raw.find(embedded.substr(0, 64)));
  ASSERT_LT(raw.size() / 2, raw.rfind(embedded.substr(0, 64)));

  const FileVerdict verdict = CheckAsFile(raw, 0);
  EXPECT_EQ(verdict.state, DeflateCheck::State::kAccepted);
  EXPECT_FALSE(verdict.second_used);
  // Damaged after the copies where zlib refuses it, it is still refused.
  std::string damaged;
  for (size_t at = raw.size() - 50000; at < raw.size(); at += 101) {
    damaged = raw;
    damaged[at] ^= 0x33;
    if (!ZlibFinishes(damaged)) break;
  }
  ASSERT_FALSE(ZlibFinishes(damaged));
  EXPECT_EQ(CheckAsFile(damaged, 0).state, DeflateCheck::State::kRejected);
}

// --- The points the two-reader argument rests on -----------------------------

// A stored block of `lead` bytes 0xFF (no three bits 0, 0, 1 among them, so
// no false block header), then a dynamic block that is not the last: one
// match of length 3 at `distance` first, then `tail` literals 'C'; then an
// empty final fixed block. Raw deflate data, as the check reads them.
std::string StoredThenDynamicMatch(uint32_t lead, uint32_t distance, int tail) {
  BitWriter w;
  StoredBlock(w, lead, 0xFF);
  // Complete codes: 226 literal/length codes of 8 bits and 60 of 9; two
  // distance codes of 4 bits and 28 of 5. Each length is sent through a
  // code-length code of 16 four-bit codes.
  Lengths literals, distances;
  for (int sym = 0; sym < 286; ++sym) literals[sym] = sym < 226 ? 8 : 9;
  for (int sym = 0; sym < 30; ++sym) distances[sym] = sym < 2 ? 4 : 5;
  Lengths cl;
  for (int i = 0; i < 16; ++i) cl[i] = 4;
  w.Bits(0, 1);
  w.Bits(2, 2);
  w.Bits(286 - 257, 5);
  w.Bits(30 - 1, 5);
  w.Bits(15, 4);
  const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int sym : order) w.Bits(cl.count(sym) ? cl[sym] : 0, 3);
  const Codes cl_codes = Canonical(cl);
  for (int sym = 0; sym < 286; ++sym) {
    w.Code(cl_codes.at(literals[sym]).first, cl_codes.at(literals[sym]).second);
  }
  for (int sym = 0; sym < 30; ++sym) {
    w.Code(cl_codes.at(distances[sym]).first, cl_codes.at(distances[sym]).second);
  }
  const Codes lit = Canonical(literals), dist = Canonical(distances);
  w.Code(lit.at(257).first, lit.at(257).second);  // length 3
  int symbol = 29;
  while (kDistanceBases[symbol] > distance) --symbol;
  w.Code(dist.at(symbol).first, dist.at(symbol).second);
  w.Bits(distance - kDistanceBases[symbol], kDistanceExtraBits[symbol]);
  for (int i = 0; i < tail; ++i) w.Code(lit.at('C').first, lit.at('C').second);
  w.Code(lit.at(256).first, lit.at(256).second);
  w.Bits(1, 1);
  w.Bits(1, 2);
  w.Code(0, 7);  // end of block
  return w.String();
}

// The second reader counts as if 32 KiB of output were behind its block. Its
// verdict may count only where the first reader arrives there with at least
// that much: one byte less, and a distance of 32 KiB reaching before the
// start must still be refused.
TEST(DeflateCheckTest, HandOverNeedsAFullWindowBehind) {
  const struct {
    uint32_t lead, distance;
    bool zlib_accepts, second_used;
  } cases[] = {
      {32767, 32768, false, false},  // one byte short: reaches before the start
      {32767, 32767, true, false},   // one byte short, a distance within
      {32768, 32768, true, true},    // exactly a window: the hand-over
      {32769, 32768, true, true},    // one byte more
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lead << " bytes, then distance " << c.distance);
    const std::string raw = StoredThenDynamicMatch(c.lead, c.distance, 2000);
    ASSERT_EQ(ZlibFinishes(raw), c.zlib_accepts) << "fixture is not what it claims";
    // The middle lies in the stored bytes, so the second reader's block is
    // the dynamic one.
    ASSERT_LT(raw.size() / 2, c.lead);
    DeflateCheck check;
    EXPECT_EQ(testing::CheckWholeStream(check, raw, 0) == DeflateCheck::State::kAccepted,
              c.zlib_accepts);
    EXPECT_EQ(check.second_used(), c.second_used);
    // One reader agrees.
    EXPECT_EQ(testing::CheckWholeStream(check, raw, UINT64_MAX), check.state());
  }
}

// A last block that ends exactly at the edge of a piece: of the entry's
// first 64 KiB chunk (2 header bytes and 65,534 of deflate data) and of the
// structure check's own 64 KiB pieces. Nothing after the edge is needed.
TEST(DeflateCheckTest, LastBlockEndingAtAPieceEdge) {
  EntryWorkspace workspace;
  workspace.options.check_two_readers_minimum = 0;
  for (const uint32_t raw_size : {65534u, 65536u}) {
    SCOPED_TRACE(raw_size);
    const uint32_t len = raw_size - 5;
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(0, 2);
    w.Align();
    w.Bits(len, 16);
    w.Bits(~len & 0xFFFF, 16);
    std::string data = Text(len, raw_size);
    for (unsigned char c : data) w.Bits(c, 8);
    const std::string raw = w.String();
    ASSERT_EQ(raw.size(), raw_size);
    DeflateCheck check;
    EXPECT_EQ(testing::CheckWholeStream(check, raw, UINT64_MAX), DeflateCheck::State::kAccepted);
    EXPECT_EQ(check.end(), uint64_t{raw_size} * 8);
    EXPECT_EQ(testing::CheckWholeStream(check, raw, 0), DeflateCheck::State::kAccepted);
    // The whole entry, with its check value, and with bytes after it.
    const uLong adler =
        adler32(1, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    std::string stream = "\x78\x01" + raw;
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>(adler >> shift));
    EXPECT_EQ(CheckWhole(stream), DeflateCheck::State::kAccepted);
    for (const std::string& entry_data : {stream, stream + std::string(70000, 'z')}) {
      const testing::InflateCase entry{entry_data, static_cast<uint32_t>(entry_data.size())};
      const testing::InflateRun fast = testing::RunInflate(entry, /*fast=*/true, workspace);
      EXPECT_EQ(fast, testing::RunInflate(entry, /*fast=*/false, workspace));
      EXPECT_EQ(fast.output, data);
    }
  }
}

}  // namespace
}  // namespace qv
