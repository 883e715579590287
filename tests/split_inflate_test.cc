// One stream inflated by two threads, the helper's pieces starting at flush
// points: the bytes and the verdict are those of one thread, whatever the
// points are (real ones, ones that matches reach across, ones inside stored
// data) and wherever the stream is damaged.
#include "archive/split_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/isal_engine.h"
#include "flushed_stream.h"
#include "memory_files.h"
#include "test_data.h"

namespace qv {
namespace {

using testing::Flushed;
using testing::FlushedAt;
using testing::MemoryInputFile;
using testing::MemoryOutputFile;
using testing::Text;
using testing::ZlibReading;

struct Outcome {
  SplitResult result;
  std::string written;
  SplitReport report;
};

// Runs the split over `stream` as an entry at offset 7 of an archive, with
// stores of `store_size` bytes and a first gap of `gap`.
Outcome Split(const std::string& stream, size_t store_size, uint64_t gap,
              uint64_t search_limit = uint64_t{4} << 20) {
  const std::string archive = std::string(7, 'x') + stream + "trailing";
  MemoryInputFile file(archive);
  std::string written;
  MemoryOutputFile output(&written, nullptr, /*truncatable=*/true);
  auto inflater = std::make_unique<ExactInflater>();
  auto helper_inflater = std::make_unique<ExactInflater>();
  std::vector<uint8_t> window(ExactInflater::kHistory + 2 * kChunkBytes);
  std::vector<uint8_t> input(kChunkBytes), helper_input(kChunkBytes);
  std::vector<uint8_t> stores(2 * store_size);
  SplitMemory memory;
  memory.inflater = inflater.get();
  memory.window = window.data();
  memory.window_size = window.size();
  memory.input = input.data();
  memory.helper_inflater = helper_inflater.get();
  memory.helper_input = helper_input.data();
  memory.stores[0] = stores.data();
  memory.stores[1] = stores.data() + store_size;
  memory.store_size = store_size;
  memory.search_limit = search_limit;
  SplitJob job;
  job.archive = &file;
  job.output = &output;
  job.data_offset = 7;
  job.packed_size = stream.size();
  job.first_chunk = static_cast<uint32_t>(std::min<size_t>(stream.size(), kChunkBytes));
  std::memcpy(input.data(), stream.data(), job.first_chunk);
  job.gap = gap;
  InflateHelper helper;
  Outcome outcome;
  outcome.result = InflateSplit(job, memory, helper, {}, &outcome.report);
  outcome.written = written;
  return outcome;
}

TEST(SplitInflateTest, FindsFlushPointsOnly) {
  const std::string marked = std::string("\x12\x00\x00\xFF\xFF\x04", 6);
  uint64_t point = 0;
  ASSERT_TRUE(FindFlushPointIn(reinterpret_cast<const uint8_t*>(marked.data()), marked.size(), 100,
                               &point));
  EXPECT_EQ(point, 105u);
  // The byte after must start a block of a valid type, and be there.
  for (const std::string& no : {std::string("\x00\x00\xFF\xFF\x06", 5), std::string("\x00\x00\xFF\xFF", 4),
                                std::string("\x00\x01\xFF\xFF\x00", 5)}) {
    EXPECT_FALSE(FindFlushPointIn(reinterpret_cast<const uint8_t*>(no.data()), no.size(), 0, &point));
  }
  // Across the edge of the pieces the search reads.
  std::string stream(3 * kChunkBytes, '\x55');
  const size_t at = kChunkBytes - 2;
  stream.replace(at, 5, std::string("\x00\x00\xFF\xFF\x02", 5));
  auto read = [&](uint8_t* to, size_t size, uint64_t from) {
    std::memcpy(to, stream.data() + from, size);
    return true;
  };
  std::vector<uint8_t> buffer(kChunkBytes);
  ASSERT_TRUE(FindFlushPoint(read, 10, stream.size(), buffer.data(), &point));
  EXPECT_EQ(point, at + 4);
  EXPECT_FALSE(FindFlushPoint(read, at + 1, stream.size(), buffer.data(), &point));
}

TEST(SplitInflateTest, GivesTheStreamsBytesWhateverItsFlushPoints) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  const std::string text = Text(3000000, 7);
  const std::string kFalsePoint =
      std::string(100000, 'a') + std::string("\x00\x00\xFF\xFF\x01\x05\x00\xFA\xFFhello1234", 14);
  // After a text, a sync flush, 8,000 random bytes and another: a piece
  // that starts there ends where the text's tail comes again, as matches
  // reaching back past the random bytes; what follows it needs a history
  // of both.
  const std::string text_first = Text(400000, 3);
  const std::string reaching =
      text_first + testing::Noise(8000) + text_first.substr(text_first.size() - 20000) + Text(300000, 5);
  const std::string reaching_stream =
      FlushedAt(reaching, 6, Z_SYNC_FLUSH, {text_first.size(), text_first.size() + 8000});
  uint64_t first_point = 0;
  ASSERT_TRUE(FindFlushPointIn(reinterpret_cast<const uint8_t*>(reaching_stream.data()),
                               reaching_stream.size(), 0, &first_point));
  ASSERT_GT(first_point, kChunkBytes + 10);
  enum class Pieces { kNone, kSome, kAny };
  struct Case {
    const char* name;
    std::string stream;
    std::string expected;
    size_t store_size;
    uint64_t gap;
    Pieces pieces;
  };
  const Case cases[] = {
      {"full flushes", Flushed(text, 6, Z_FULL_FLUSH, 200000), text, 400000, 70000, Pieces::kSome},
      {"full flushes, many small blocks", Flushed(text, 6, Z_FULL_FLUSH, 20000, 1), text, 20000,
       30000, Pieces::kSome},
      {"full flushes, stores smaller than a block", Flushed(text, 6, Z_FULL_FLUSH, 200000), text,
       3000, 70000, Pieces::kNone},
      // Matches reach back across a sync flush: the helper's pieces end
      // before them, mostly at once.
      {"sync flushes", Flushed(text, 6, Z_SYNC_FLUSH, 200000), text, 400000, 70000, Pieces::kAny},
      {"a piece shorter than the history", reaching_stream, reaching, 12000, first_point - 10,
       Pieces::kSome},
      // The pattern inside stored data, followed by what reads as a whole
      // last block and a check value: the helper's piece is sound, but the
      // stream does not start a block there.
      {"stored", Flushed(kFalsePoint + text, 0, Z_FULL_FLUSH, 300000), kFalsePoint + text, 400000,
       70000, Pieces::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Split(c.stream, c.store_size, c.gap);
    // A first piece that fails before the calling thread starts leaves the
    // entry to the usual way.
    if (c.pieces != Pieces::kSome && outcome.result == SplitResult::kNotSplit) {
      EXPECT_FALSE(outcome.report.wrote);
      continue;
    }
    ASSERT_EQ(outcome.result, SplitResult::kFinished);
    EXPECT_TRUE(outcome.written == c.expected);
    EXPECT_EQ(outcome.report.read_to, c.stream.size());
    if (c.pieces != Pieces::kAny) {
      EXPECT_EQ(outcome.report.pieces_used > 0, c.pieces == Pieces::kSome)
          << outcome.report.pieces_used;
    }
  }
}

TEST(SplitInflateTest, DamageGivesZlibsVerdict) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  const std::string text = Text(800000, 9);
  const std::string stream = Flushed(text, 6, Z_FULL_FLUSH, 80000);
  // Single bytes all over, and at the flush points: the empty stored
  // block's header byte (some of its bits are padding that zlib skips), its
  // lengths, the next block's first byte.
  std::vector<size_t> places;
  for (size_t at = 2; at < stream.size(); at += stream.size() / 41 + 1) places.push_back(at);
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  for (uint64_t point = 0, from = 2;
       FindFlushPointIn(bytes + from, stream.size() - from, from, &point); from = point) {
    for (const size_t back : {5, 4, 1, 0}) places.push_back(static_cast<size_t>(point) - back);
  }
  ASSERT_GT(places.size(), 41u + 4 * 5);
  int refused = 0;
  for (const size_t at : places) {
    for (const uint8_t flip : {0x24, 0x01}) {
      SCOPED_TRACE(::testing::Message() << at << " ^ " << int{flip});
      std::string damaged = stream;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      const std::optional<std::string> zlib = ZlibReading(damaged, 15);
      const Outcome outcome = Split(damaged, 100000, 70000);
      if (outcome.result == SplitResult::kNotSplit) {
        // The helper's first piece failed at once: the usual way decides.
        EXPECT_FALSE(outcome.report.wrote);
      } else if (!zlib) {
        ++refused;
        EXPECT_EQ(outcome.result, SplitResult::kRedo);
      } else {
        ASSERT_EQ(outcome.result, SplitResult::kFinished);
        EXPECT_TRUE(outcome.written == *zlib);
      }
    }
  }
  EXPECT_GT(refused, 60);
  // Cut short, in the helper's part.
  EXPECT_EQ(Split(stream.substr(0, stream.size() * 3 / 4), 100000, 70000).result,
            SplitResult::kRedo);
}

TEST(SplitInflateTest, WithoutFlushPointsNothingHappens) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  const std::string text = Text(1000000, 11);
  for (const std::string& stream :
       {CompressZlib(text, 6), Flushed(text, 6, Z_FULL_FLUSH, 600000)}) {
    const Outcome outcome = Split(stream, 300000, 70000, /*search_limit=*/30000);
    EXPECT_EQ(outcome.result, SplitResult::kNotSplit);
    EXPECT_TRUE(outcome.written.empty());
    EXPECT_FALSE(outcome.report.wrote);
  }
}

}  // namespace
}  // namespace qv
