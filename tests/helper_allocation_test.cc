// The helper thread of the fast path asks for no memory: a failed
// allocation there could only end the process, while on the calling thread
// it is the run's "Out of memory" report. This binary's operator new counts
// the allocations made on the helper thread of the workspace under test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "base/fatal_error.h"
#include "archive/archive_writer.h"
#include "archive/entry_data.h"
#include "archive/isal_engine.h"
#include "memory_files.h"
#include "test_data.h"

namespace {

thread_local bool t_watched = false;  // this thread is a helper under test
std::atomic<int> g_watched_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  if (t_watched) g_watched_allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// Every form the library may pair with the deletes below comes from malloc
// too (the standard library's temporary buffers take the nothrow form).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_watched) g_watched_allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace qv {
namespace {

std::string Text(size_t size) {
  std::string out;
  uint32_t x = 7;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += "record " + std::to_string(x % 100000) + (x & 0x200 ? " gold\n" : " iron;");
  }
  out.resize(size);
  return out;
}

// Long entries through one workspace, as a run takes them: a stream read
// from two places, one from one place, a damaged one and one whose output
// does not fit. Each gives zlib's result, and the helper thread allocated
// nothing for any of them.
TEST(HelperAllocationTest, HelperThreadAllocatesNothing) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  const std::string payload = Text(1 << 20);
  const std::string stream = CompressZlib(payload, 6);
  ASSERT_GT(stream.size(), 2 * kInflateBufferSize);  // several chunks: the helper's case
  std::string damaged = stream;
  damaged[stream.size() * 3 / 4] ^= 0x08;

  struct Case {
    const char* what;
    const std::string* data;
    uint64_t split_minimum;
    size_t capacity;
  } cases[] = {
      {"two readers", &stream, 0, payload.size()},
      {"one reader", &stream, UINT64_MAX, payload.size()},
      {"damaged", &damaged, 0, payload.size() + 65536},
      {"disk full", &stream, 0, payload.size() / 2},
  };
  int starts = 0;
  EntryWorkspace fast;
  fast.options.start_thread = [&starts](std::function<void()> body) {
    ++starts;
    return std::thread([body = std::move(body)] {
      t_watched = true;
      body();
    });
  };
  EntryWorkspace reference;
  reference.options.engine = InflateEngine::kZlib;
  g_watched_allocations = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t size = static_cast<uint32_t>(c.data->size());
    fast.options.check_two_readers_minimum = c.split_minimum;
    std::string results[2];
    int statuses[2] = {};
    for (int way = 0; way < 2; ++way) {
      testing::MemoryInputFile archive(*c.data);
      // Room taken beforehand: the writes, made on the helper thread, ask
      // for none.
      std::string contents;
      contents.reserve(c.capacity);
      testing::MemoryOutputFile output(&contents, &c.capacity);
      try {
        statuses[way] = way == 0 ? InflateEntryFast(archive, output, size, 0, fast)
                                 : InflateEntry(archive, output, size, reference);
      } catch (const FatalError& e) {
        statuses[way] = -1000 - static_cast<int>(e.kind());
      }
      results[way] = contents;
    }
    EXPECT_EQ(statuses[0], statuses[1]);
    EXPECT_TRUE(results[0] == results[1]);
  }
  EXPECT_EQ(starts, 1) << "the long entries should have gone to the one helper thread";
  EXPECT_EQ(g_watched_allocations.load(), 0);
}

}  // namespace
}  // namespace qv
