// The fast inflate path against zlib alone on crafted streams: same status,
// same output bytes, same fatal failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "archive/archive_writer.h"
#include "archive/entry_data.h"
#include "archive/isal_engine.h"
#include "archive/measuring_output.h"
#include "inflate_diff.h"
#include "test_data.h"

namespace qv {
namespace {

using testing::Noise;
using testing::InflateCase;
using testing::MemoryInputFile;
using testing::InflateRun;
using testing::RunInflate;

// Text-like data that compresses well and expands to several output buffers.
std::string Payload(size_t size) {
  std::string out;
  uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += "entry " + std::to_string(x) + (x & 0x100 ? " alpha\n" : " beta;");
  }
  out.resize(size);
  return out;
}


std::string CompressWithDictionary(const std::string& data, const std::string& dictionary) {
  z_stream z{};
  deflateInit(&z, 6);
  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                       static_cast<uInt>(dictionary.size()));
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The same stream with a header that declares a smaller window (CINFO 4):
// zlib still decodes it with its full window.
std::string WithSmallWindowHeader(std::string stream) {
  stream[0] = 0x48;
  stream[1] = 0;
  while ((0x48 * 256 + static_cast<uint8_t>(stream[1])) % 31 != 0) ++stream[1];
  return stream;
}

struct Crafted {
  const char* what;
  InflateCase entry;
  int zlib_status;                         // when no fatal failure is expected
  std::optional<FatalKind> fatal = std::nullopt;
};

TEST(FastInflateTest, CraftedStreamsMatchZlib) {
  const std::string payload = Payload(400000);
  const std::string stream = CompressZlib(payload, 6);
  ASSERT_GT(stream.size(), 65536u) << "the stream should span several chunks";
  const std::string small = CompressZlib("hello, hello, hello", 9);
  std::string bad_adler = stream;
  bad_adler.back() ^= 1;
  std::string damaged = stream;
  damaged[damaged.size() / 2] ^= 0x5A;
  const std::string trailing = stream + Noise(70000);
  auto sized = [](std::string data) {
    InflateCase c;
    c.packed_size = static_cast<uint32_t>(data.size());
    c.data = std::move(data);
    return c;
  };
  auto past_end = [](std::string data, uint32_t packed_size) {
    InflateCase c;
    c.packed_size = packed_size;
    c.data = std::move(data);
    return c;
  };
  auto on_disk = [&](InflateCase c, size_t capacity, bool truncatable) {
    c.disk_capacity = capacity;
    c.truncatable = truncatable;
    return c;
  };
  std::string cinfo8 = small;
  cinfo8[0] = static_cast<char>(0x88);
  cinfo8[1] = 0;
  while ((0x88 * 256 + static_cast<uint8_t>(cinfo8[1])) % 31 != 0) ++cinfo8[1];

  const Crafted cases[] = {
      {"complete, several chunks", sized(stream), Z_STREAM_END},
      {"complete, one chunk", sized(small), Z_STREAM_END},
      {"smaller declared window", sized(WithSmallWindowHeader(small)), Z_STREAM_END},
      {"window of 64 KiB declared", sized(cinfo8), Z_DATA_ERROR},
      {"cut short", sized(stream.substr(0, stream.size() - 5000)), Z_OK},
      {"cut inside the check value", sized(stream.substr(0, stream.size() - 2)), Z_OK},
      {"wrong check value", sized(bad_adler), Z_DATA_ERROR},
      {"damaged in the middle", sized(damaged), Z_DATA_ERROR},
      {"preset dictionary", sized(CompressWithDictionary(payload.substr(0, 5000), "entry beta")),
       Z_NEED_DICT},
      {"trailing bytes in later chunks", sized(trailing), Z_STREAM_END},
      {"trailing bytes in the same chunk", sized(small + "junk"), Z_STREAM_END},
      {"not a zlib stream", sized(Noise(1000)), Z_DATA_ERROR},
      {"empty", sized(""), Z_BUF_ERROR},
      {"one byte", sized("x"), Z_OK},
      {"runs past the end in the stream", past_end(stream, stream.size() + 1000), 0,
       FatalKind::EReadError},
      {"runs past the end after the stream", past_end(trailing, trailing.size() + 10), 0,
       FatalKind::EReadError},
      {"runs past the end of a damaged stream", past_end(damaged, damaged.size() + 10), 0,
       FatalKind::EReadError},
      {"full disk", on_disk(sized(stream), 100000, true), 0, FatalKind::EWriteError},
      {"full disk, damaged stream", on_disk(sized(damaged), 100000, true), 0,
       FatalKind::EWriteError},
      {"pipe, damaged stream", on_disk(sized(damaged), SIZE_MAX, false), Z_DATA_ERROR},
      {"pipe, complete stream", on_disk(sized(stream), SIZE_MAX, false), Z_STREAM_END},
      // The last write of a verified stream cannot be taken back from a pipe.
      {"pipe, full disk, complete stream", on_disk(sized(small), 5, false), 0,
       FatalKind::EWriteError},
  };
  EntryWorkspace buffers;
  // Long streams on both threads, with the structure check's one reader and
  // with a second from the middle on; and the one-pass way.
  const struct {
    bool pair;
    uint64_t split;
  } ways[] = {{true, DeflateCheck::kDefaultSplitMinimum}, {true, 0}, {false, 0}};
  for (const auto& way : ways) {
    buffers.options.long_entries_on_both_threads = way.pair;
    buffers.options.check_two_readers_minimum = way.split;
    for (const Crafted& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (way.pair ? ", both threads" : ", one pass")
                                        << ", split from " << way.split);
      const InflateRun zlib = RunInflate(c.entry, /*fast=*/false, buffers);
      ASSERT_EQ(zlib.fatal, c.fatal);
      if (!c.fatal) {
        EXPECT_EQ(zlib.status, c.zlib_status);
      }
      EXPECT_EQ(RunInflate(c.entry, /*fast=*/true, buffers), zlib);
    }
  }
  // Spot checks that the reference itself gave the expected bytes.
  EXPECT_EQ(RunInflate(cases[0].entry, false, buffers).output, payload);
  EXPECT_EQ(RunInflate(cases[6].entry, false, buffers).output, payload);
}

TEST(FastInflateTest, OnlyStreamsTheEngineCannotFinishAreRedone) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  const std::string stream = CompressZlib(Payload(200000), 6);
  std::string bad_adler = stream;
  bad_adler.back() ^= 1;
  EntryWorkspace buffers;
  auto entry = [](const std::string& data) {
    return InflateCase{data, static_cast<uint32_t>(data.size())};
  };
  EXPECT_FALSE(RunInflate(entry(stream), true, buffers).restarted);
  EXPECT_TRUE(RunInflate(entry(bad_adler), true, buffers).restarted);
}

TEST(FastInflateTest, SizeThatDiffersFromUnpackedSizeStaysOk) {
  const std::string stream = CompressZlib(Payload(100000), 6);
  testing::MemoryInputFile archive(stream);
  std::string written;
  testing::MemoryOutputFile output(&written);
  EntryWorkspace buffers;
  EXPECT_EQ(WriteEntryData(archive, output, /*unpacked_size=*/7,
                           static_cast<uint32_t>(stream.size()), /*data_offset=*/0, buffers)
                .message,
            MsgEntryOk);
  EXPECT_EQ(written, Payload(100000));
}

// The entry's result says why: zlib's verdict, its words and, where its pass
// ran, the bytes it made and those after the stream. The fast ways redo a
// failing entry with zlib, so a failure carries zlib's reason either way.
TEST(FastInflateTest, TheResultSaysWhy) {
  const std::string payload = Payload(200000);
  const std::string stream = CompressZlib(payload, 6);
  std::string bad_adler = stream;
  bad_adler.back() ^= 1;
  const struct {
    const char* what;
    std::string data;
    EntryFault fault;
    const char* words;  // zlib's, for a failed entry
    uint64_t trailing;  // for a good one, where zlib's pass ran
  } cases[] = {
      {"complete", stream, EntryFault::kNone, nullptr, 0},
      {"bytes after the stream", stream + Noise(70000), EntryFault::kNone, nullptr, 70000},
      {"wrong check value", bad_adler, EntryFault::kDamaged, "incorrect data check", 0},
      {"not a zlib stream", "this is not a zlib stream at all", EntryFault::kDamaged,
       "incorrect header check", 0},
      {"cut short", stream.substr(0, stream.size() - 5000), EntryFault::kCutShort, nullptr, 0},
      {"empty", "", EntryFault::kCutShort, nullptr, 0},
      {"preset dictionary", CompressWithDictionary(payload.substr(0, 5000), "entry beta"),
       EntryFault::kPresetDictionary, nullptr, 0},
  };
  const std::string kLead = "ZWR4lead";
  for (const InflateEngine engine : {InflateEngine::kZlib, InflateEngine::kFastWhereExact}) {
    EntryWorkspace workspace;
    workspace.options.engine = engine;
    workspace.options.fast_path_minimum = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.what << (engine == InflateEngine::kZlib ? ", zlib" : ", fast"));
      MemoryInputFile archive(kLead + c.data);
      archive.Seek(kLead.size());
      MeasuringOutput output;
      const EntryResult result =
          WriteEntryData(archive, output, static_cast<uint32_t>(payload.size()),
                         static_cast<uint32_t>(c.data.size()), kLead.size(), workspace);
      EXPECT_EQ(result.ok(), c.fault == EntryFault::kNone);
      EXPECT_EQ(result.fault, c.fault);
      if (!result.ok()) {
        EXPECT_TRUE(result.zlib_pass);
        EXPECT_STREQ(result.zlib_words, c.words);
      } else if (engine == InflateEngine::kZlib) {
        ASSERT_TRUE(result.zlib_pass);
        EXPECT_EQ(result.produced, payload.size());
        EXPECT_EQ(result.trailing, c.trailing);
      }
    }
  }
}

// The helper thread is a way to be faster, never a condition: where no
// thread can be started (std::thread throws under a process or memory
// limit), a long entry goes the one-thread way with the same result.
TEST(FastInflateTest, NoHelperThreadGivesTheSameResult) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  const std::string payload = Payload(600000);
  const std::string stream = CompressZlib(payload, 6);
  ASSERT_GT(stream.size(), 2 * kInflateBufferSize);  // several chunks: the helper's case
  std::string damaged = stream;
  damaged[stream.size() / 2] ^= 0x10;
  for (const std::string* data : {&stream, static_cast<const std::string*>(&damaged)}) {
    const InflateCase entry{*data, static_cast<uint32_t>(data->size())};
    EntryWorkspace reference;
    const InflateRun zlib = RunInflate(entry, /*fast=*/false, reference);
    int starts = 0;
    EntryWorkspace with_helper;
    with_helper.options.start_thread = [&starts](std::function<void()> body) {
      ++starts;
      return std::thread(std::move(body));
    };
    EXPECT_EQ(RunInflate(entry, /*fast=*/true, with_helper), zlib);
    EXPECT_EQ(starts, 1) << "the long entry should have gone to two threads";
    int refusals = 0;
    EntryWorkspace without;
    without.options.start_thread = [&refusals](std::function<void()>) -> std::thread {
      ++refusals;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_EQ(RunInflate(entry, /*fast=*/true, without), zlib);
    EXPECT_EQ(RunInflate(entry, /*fast=*/true, without), zlib);  // and again, next entry
    EXPECT_EQ(refusals, 2);
  }
}

}  // namespace
}  // namespace qv
