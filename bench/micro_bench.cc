// Micro-benchmarks: mask matching, the entry-data loop (stored copy, zlib
// alone and the fast path, over in-memory files), a long entry's two ways
// without flush points (kOnePass, kEngineWithCheck), the structure check
// with one reader and with two, and DecodeStream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/deflate_check.h"
#include "archive/entry_data.h"
#include "archive/masks.h"
#include "archive/measuring_output.h"
#include "block_encoder.h"
#include "messages/decode_stream.h"
#include "memory_files.h"
#include "platform/platform.h"

namespace qv {
namespace {

// Text-like data that compresses about 4:1.
std::string Text(size_t size) {
  static const char* const kWords[] = {"local ", "function ", "end\n", "return ", "player ",
                                       "health ", "= ", "0, ", "if ", "then\n", "texture ",
                                       "mesh "};
  std::string out;
  uint32_t x = 7;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % 12];
    if ((x >> 8) % 5 == 0) out += std::to_string(x % 1000);
  }
  out.resize(size);
  return out;
}

void BM_MatchesMask(benchmark::State& state) {
  const std::vector<std::string> names = {"readme.txt", "gfx_button_hover.png", "a.b.c",
                                          "MAKEFILE", "level01.map", "notes.tx"};
  const std::vector<std::string> masks = {"*.*", "*.txt", "read.txt", "ab??.txt", "*.t*x",
                                          "????????.map"};
  for (auto _ : state) {
    int matches = 0;
    for (const std::string& mask : masks)
      for (const std::string& name : names) matches += MatchesMask(name, mask);
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * masks.size() * names.size());
}
BENCHMARK(BM_MatchesMask);

enum class Path { kStored, kZlib, kFast };

// One entry's data through WriteEntryData, repeatedly, with the buffers and
// decoders kept across entries as in a run. Throughput counts output bytes.
void BM_EntryData(benchmark::State& state, Path path) {
  const std::string content = Text(static_cast<size_t>(state.range(0)));
  const std::string data = path == Path::kStored ? content : CompressZlib(content, 6);
  const uint32_t unpacked = static_cast<uint32_t>(content.size());
  EntryWorkspace buffers;
  buffers.options.engine =
      path == Path::kFast ? InflateEngine::kFastWhereExact : InflateEngine::kZlib;
  testing::MemoryInputFile archive(data);
  for (auto _ : state) {
    archive.Seek(0);
    archive.reads.clear();
    // Keeps only the length, so that the benchmark measures the entry-data
    // loop rather than a growing output string.
    MeasuringOutput output;
    const MessageId outcome = WriteEntryData(archive, output, unpacked,
                                             static_cast<uint32_t>(data.size()), 0, buffers)
                                  .message;
    if (outcome != MsgEntryOk || output.Size() != content.size()) {
      state.SkipWithError("entry not extracted");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}
BENCHMARK_CAPTURE(BM_EntryData, stored, Path::kStored)->Arg(2000)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK_CAPTURE(BM_EntryData, zlib, Path::kZlib)->Arg(2000)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK_CAPTURE(BM_EntryData, fast, Path::kFast)->Arg(2000)->Arg(1 << 20)->Arg(8 << 20);

// One long entry whose stream has no flush points (zlib's own, in one
// piece), through WriteEntryData with the way forced: kOnePass on the
// calling thread, or kEngineWithCheck (the engine here, the structure check
// and the writes on the helper). The argument is the entry's output in MiB.
// Compare with both cores and with one: taskset -c 0.
enum class LongWay { kOnePass, kEngineWithCheck };

void BM_LongEntryWay(benchmark::State& state, LongWay way) {
  const std::string content = Text(static_cast<size_t>(state.range(0)) << 20);
  const std::string data = CompressZlib(content, 6);
  const uint32_t unpacked = static_cast<uint32_t>(content.size());
  EntryWorkspace buffers;
  // No flush points to split at: the split is kept out of the way, so that
  // the time is the way's alone rather than its search too.
  buffers.options.flush_point_split_minimum = UINT64_MAX;
  buffers.options.engine_with_check_minimum = way == LongWay::kOnePass ? UINT64_MAX : 0;
  // The way as forced, also where the process has one processor.
  buffers.options.processors = 2;
  testing::MemoryInputFile archive(data);
  // The CPU time of both threads: with one core free, the wall time comes
  // near it.
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    archive.Seek(0);
    archive.reads.clear();
    MeasuringOutput output;
    const EntryResult result = WriteEntryData(archive, output, unpacked,
                                              static_cast<uint32_t>(data.size()), 0, buffers);
    if (!result.ok() || output.Size() != content.size()) {
      state.SkipWithError("entry not extracted");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
  state.counters["process_cpu_ms"] = benchmark::Counter(
      1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}
BENCHMARK_CAPTURE(BM_LongEntryWay, one_pass, LongWay::kOnePass)
    ->Arg(64)->Arg(128)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongEntryWay, engine_with_check, LongWay::kEngineWithCheck)
    ->Arg(64)->Arg(128)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

// The structure check over a stream read as a file, with one reader
// (argument 1) or with a second from the middle on (2). Throughput counts
// the bytes the stream holds, as the entry-data loop does.
void BM_StructureCheck(benchmark::State& state) {
  const std::string content = Text(32 << 20);
  const std::string stream = CompressZlib(content, 6);
  const std::string_view raw(stream.data() + 2, stream.size() - 6);
  DeflateCheck check;
  const uint64_t split = state.range(0) == 2 ? 0 : UINT64_MAX;
  for (auto _ : state) {
    if (testing::CheckWholeStream(check, raw, split) != DeflateCheck::State::kAccepted ||
        check.second_used() != (state.range(0) == 2)) {
      state.SkipWithError("not checked as asked");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_StructureCheck)->Arg(1)->Arg(2);

// DecodeStream works through plain function pointers, so its input and the
// byte count live here.
struct DecodeSource {
  const std::vector<uint8_t>* stream = nullptr;
  size_t position = 0;
  uint64_t delivered = 0;
} g_source;

int32_t ReadStream(uint8_t* buffer, uint32_t size) {
  const size_t left = g_source.stream->size() - g_source.position;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, size));
  std::memcpy(buffer, g_source.stream->data() + g_source.position, n);
  g_source.position += n;
  return static_cast<int32_t>(n);
}

int32_t CountOutput(const uint8_t*, uint32_t count) {
  g_source.delivered += count;
  return 0;
}

void BM_DecodeStream(benchmark::State& state) {
  const std::string text = Text(static_cast<size_t>(state.range(0)));
  const std::vector<uint8_t> stream = EncodeStream(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  for (auto _ : state) {
    g_source = {&stream, 0, 0};
    if (DecodeStream(CountOutput, ReadStream) != kDecodeOk || g_source.delivered != text.size()) {
      state.SkipWithError("stream not decoded");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// The message block is about a kilobyte; larger streams show the throughput.
BENCHMARK(BM_DecodeStream)->Arg(1024)->Arg(1 << 20);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
