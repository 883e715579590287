// The one-pass inflater: on every stream, whole or damaged, fed in any
// pieces and written into any room, it finishes exactly where zlib finishes,
// with zlib's bytes, and refuses everything else.
#include "archive/exact_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "bit_writer.h"
#include "flushed_stream.h"
#include "test_data.h"

namespace qv {
namespace {

// zlib's output for raw deflate data, or nullopt when it does not reach
// the last block's end.
std::optional<std::string> ZlibInflate(const std::string& raw) {
  return testing::ZlibReading(raw, -15);
}

struct ExactRun {
  std::optional<std::string> output;  // nullopt: refused
  uint64_t end_bit = 0;
};

// The inflater over `raw`, fed in pieces of `piece` bytes, writing into a
// buffer of `room` bytes after the history it keeps.
ExactRun RunExact(ExactInflater& inflater, const std::string& raw, size_t piece, size_t room) {
  std::vector<uint8_t> buffer(ExactInflater::kHistory + room);
  uint8_t* const begin = buffer.data();
  uint8_t* const end = begin + buffer.size();
  inflater.Reset();
  inflater.SetOutput(begin, begin, end);
  std::string out;
  uint8_t* taken = begin;  // output before this is in `out`
  size_t fed = 0;
  for (;;) {
    const ExactInflater::Result result = inflater.Run(fed == raw.size());
    out.append(reinterpret_cast<const char*>(taken), static_cast<size_t>(inflater.output() - taken));
    taken = inflater.output();
    switch (result) {
      case ExactInflater::Result::kNeedInput: {
        const size_t n = std::min(piece, raw.size() - fed);
        uint8_t* to = inflater.InputRoom(n);
        if (to == nullptr) {
          ADD_FAILURE() << "input refused after kNeedInput";
          return {};
        }
        std::copy(raw.begin() + static_cast<ptrdiff_t>(fed),
                  raw.begin() + static_cast<ptrdiff_t>(fed + n), to);
        inflater.InputAdded(n);
        fed += n;
        break;
      }
      case ExactInflater::Result::kOutputFull:
        inflater.Slide(begin, end);
        taken = inflater.output();
        break;
      case ExactInflater::Result::kDone:
        return {out, inflater.end_bit()};
      case ExactInflater::Result::kRefused:
        return {};
      case ExactInflater::Result::kArrived:
        ADD_FAILURE() << "arrived with no stop set";
        return {};
    }
  }
}

std::string Noisy(size_t size, uint32_t seed) {
  std::string text;
  uint32_t x = seed;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text += (x & 0x30000) ? "tile " + std::to_string(x >> 22) + "; "
                          : std::string(1 + (x >> 29), static_cast<char>(x >> 24));
  }
  text.resize(size);
  return text;
}

std::string RawOf(const std::string& zlib_stream) {
  return zlib_stream.substr(2, zlib_stream.size() - 6);
}

// Whole streams at every level, fed and written in pieces of every kind of
// size: 1-byte input pieces, output room smaller than a match, exactly the
// window, and room for everything at once.
TEST(ExactInflateTest, MatchesZlibOnWholeStreams) {
  const std::vector<std::string> texts = {"", "a", std::string(1000, 'z'), Noisy(70000, 3),
                                          Noisy(300000, 9)};
  auto inflater = std::make_unique<ExactInflater>();
  for (const std::string& text : texts) {
    for (int level : {0, 1, 6, 9}) {
      const std::string raw = RawOf(CompressZlib(text, level));
      for (const auto& [piece, room] : std::vector<std::pair<size_t, size_t>>{
               {1, 100}, {7, 300}, {65536, 32768}, {65536, 1 << 20}, {4096, 5000}}) {
        if (piece == 1 && text.size() > 70000) continue;
        SCOPED_TRACE(::testing::Message() << text.size() << " bytes, level " << level << ", pieces "
                                          << piece << ", room " << room);
        const ExactRun run = RunExact(*inflater, raw, piece, room);
        ASSERT_TRUE(run.output.has_value());
        EXPECT_EQ(*run.output, text);
        EXPECT_EQ((run.end_bit + 7) / 8, raw.size());
      }
    }
  }
}

// A stored block of `lead` bytes, then a fixed block with a match of length
// 3 at `distance` and some literals: a distance may reach the first byte of
// the output, never before it.
std::string StoredThenMatch(uint32_t lead, uint32_t distance) {
  static constexpr uint32_t kBases[30] = {1,    2,    3,    4,    5,    7,    9,    13,
                                          17,   25,   33,   49,   65,   97,   129,  193,
                                          257,  385,  513,  769,  1025, 1537, 2049, 3073,
                                          4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr int kExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  testing::BitWriter w;
  w.Bits(0, 1).Bits(0, 2).Align().Bits(lead, 16).Bits(~lead & 0xFFFF, 16);
  for (uint32_t i = 0; i < lead; ++i) w.Bits('A', 8);
  w.Bits(1, 1).Bits(1, 2);
  w.Code(1, 7);  // length 3
  int symbol = 29;
  while (kBases[symbol] > distance) --symbol;
  w.Code(static_cast<uint32_t>(symbol), 5).Bits(distance - kBases[symbol], kExtra[symbol]);
  for (int i = 0; i < 40; ++i) w.Code(0x30 + 'B', 8);
  w.Code(0, 7);
  return w.String();
}

TEST(ExactInflateTest, RefusesWhatZlibRefuses) {
  struct Case {
    std::string what, raw;
  };
  std::vector<Case> cases = {
      {"distance to the first byte", StoredThenMatch(10, 10)},
      {"distance before the first byte", StoredThenMatch(10, 11)},
      {"window edge, inside", StoredThenMatch(32768, 32768)},
      {"window edge, before", StoredThenMatch(32767, 32768)},
      {"block type 3", std::string("\x07\x00", 2)},
      {"stored lengths that differ", std::string("\x01\x05\x00\xfb\xfe", 5) + "abcde"},
      {"cut short", RawOf(CompressZlib(Noisy(5000, 1), 6)).substr(0, 900)},
      {"nothing", ""},
  };
  // Damage anywhere in a long stream: much of it still decodes (complete
  // codes decode any bits), the rest is refused at headers, symbols or
  // distances.
  const std::string clean = RawOf(CompressZlib(Noisy(200000, 5), 6));
  uint32_t x = 99;
  for (int trial = 0; trial < 200; ++trial) {
    std::string damaged = clean;
    testing::DamageBytes(damaged, 1 + trial % 3, &x);
    cases.push_back({"damaged " + std::to_string(trial), damaged});
  }
  auto inflater = std::make_unique<ExactInflater>();
  int refused = 0, finished = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> zlib = ZlibInflate(c.raw);
    for (size_t room : {size_t{300}, size_t{1} << 20}) {
      const ExactRun run = RunExact(*inflater, c.raw, 65536, room);
      ASSERT_EQ(run.output.has_value(), zlib.has_value()) << "room " << room;
      if (zlib) {
        EXPECT_EQ(*run.output, *zlib);
      }
    }
    (zlib ? finished : refused) += 1;
  }
  EXPECT_GE(refused, 20);
  EXPECT_GE(finished, 4);
}

}  // namespace
}  // namespace qv
