// Differential fuzzer: the fast inflate path against zlib alone. Every input
// becomes one compressed entry, run through both paths; any difference in
// status, fatal failure or output bytes aborts.
//
// Input: [mode] [flags] [extra] [body...]
//   mode 0: the body is the entry's data as it is.
//   mode 1: the body is raw deflate data, wrapped in a zlib header and the
//           Adler-32 of what the ISA-L engine decodes from it, so that streams
//           the engine accepts in full reach the comparison.
//   mode 2: the body seeds a real stream of generated content (size, level,
//           strategy, flushes, share of noise), which is then damaged at the positions the rest of the
//           body names.
//   flags:  1 the entry runs `extra` bytes past the end of the archive;
//           2 `extra` bytes of junk follow the stream within the entry;
//           4 the disk holds only extra * 1024 bytes; 8 the output is a pipe
//           (cannot be emptied); 16 the stream is cut `extra` bytes short;
//           32 the structure check of a long stream reads it from two places
//           whatever its length; 64 a stream of several chunks goes the
//           one-pass way rather than to both threads; 128 a stream of
//           several chunks is split at its flush points whatever its length.
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/entry_data.h"
#include "inflate_diff.h"

namespace {

using qv::testing::InflateCase;
using qv::testing::InflateRun;

std::string WrapRawDeflate(const uint8_t* body, size_t size) {
  static std::vector<uint8_t> out(1 << 20);
  inflate_state state;
  isal_inflate_init(&state);
  state.next_in = const_cast<uint8_t*>(body);
  state.avail_in = static_cast<uint32_t>(size);
  state.next_out = out.data();
  state.avail_out = static_cast<uint32_t>(out.size());
  isal_inflate(&state);
  // The engine hands back whole bytes it had buffered but not used; guard
  // against it reporting more than it was given.
  const size_t consumed = state.avail_in < size ? size - state.avail_in : 0;
  const uLong adler = adler32(1, out.data(), static_cast<uInt>(state.total_out));
  std::string stream = "\x78\x9C";
  stream.append(reinterpret_cast<const char*>(body), consumed);
  for (int shift = 24; shift >= 0; shift -= 8) stream += static_cast<char>(adler >> shift);
  stream.append(reinterpret_cast<const char*>(body) + consumed, size - consumed);
  return stream;
}

// The generator is the harness's own: neither its branches are coverage
// nor its memory is what is under test, so it runs uninstrumented.
// The undamaged stream is kept with the four bytes that made it: most
// mutations change only the damage, and compressing again (up to 128 KiB at
// up to level 9) would cost more than the decodes under test.
__attribute__((no_sanitize("coverage", "address", "undefined")))
std::string GeneratedStream(const uint8_t* body, size_t size) {
  if (size < 4) return std::string();
  static std::string made_from;
  static std::string stream;
  const std::string key(reinterpret_cast<const char*>(body), 4);
  if (key != made_from) {
    // Up to 128 KiB of content: past two chunks and the window's reach. With
    // the fuzz build's small chunks, 64 KiB is dozens of chunks and still
    // two windows, at half the cost of every decode and check.
    constexpr size_t kScale = qv::kInflateBufferSize < 65536 ? 1 : 2;
    const size_t length = (size_t{body[0]} | size_t{body[1]} << 8) * kScale;
    const int level = body[2] % 10;
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                      Z_FIXED};
    const int strategy = kStrategies[body[3] % 5];
    static std::string content;
    content.resize(length);
    const uint32_t noise = body[3] >> 4;  // in sixteenths
    uint32_t x = body[0] * 31u + body[3];
    for (size_t i = 0; i < length; ++i) {
      x = x * 1103515245u + 12345u;
      // Repeated words with some noise, so that matches of every length
      // occur; much noise makes a stream that spans several input chunks.
      content[i] = (x >> 28) < noise ? static_cast<char>(x >> 16) : "the quick brown fox "[i % 20];
    }
    static z_stream z{};  // set up in place: zlib's state points back at it
    static const bool ready =
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!ready) std::abort();
    deflateReset(&z);
    deflateParams(&z, level, strategy);
    // Flush points, as compressors that work in pieces leave them: none,
    // full flushes (no match reaches back across) or sync flushes, after
    // every sixth of the content.
    static const int kFlushes[] = {Z_NO_FLUSH, Z_FULL_FLUSH, Z_SYNC_FLUSH};
    const int flush = kFlushes[(body[2] / 10) % 3];
    const size_t part = length / 6 + 1;
    stream.resize(deflateBound(&z, length) + 7 * 16);
    z.next_out = reinterpret_cast<Bytef*>(stream.data());
    z.avail_out = static_cast<uInt>(stream.size());
    for (size_t at = 0;; at += part) {
      const size_t n = std::min(part, length - std::min(at, length));
      z.next_in = reinterpret_cast<Bytef*>(content.data() + std::min(at, length));
      z.avail_in = static_cast<uInt>(n);
      if (at + n >= length) {
        deflate(&z, Z_FINISH);
        break;
      }
      deflate(&z, flush);
    }
    stream.resize(z.total_out);
    made_from = key;
  }
  std::string damaged = stream;
  // Damage: (position high byte, position low byte, xor) triples.
  for (size_t i = 4; i + 2 < size; i += 3) {
    const size_t at = (size_t{body[i]} << 8 | body[i + 1]) * damaged.size() / 65536;
    if (at < damaged.size()) damaged[at] = static_cast<char>(damaged[at] ^ body[i + 2]);
  }
  return damaged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0] % 3;
  const uint8_t flags = data[1];
  const uint8_t extra = data[2];
  const uint8_t* body = data + 3;
  const size_t body_size = size - 3;

  // Kept across inputs with the room of their strings: fresh ones for every
  // input cost more in page faults than the decodes under test.
  static InflateCase entry;
  entry = InflateCase{std::move(entry.data)};
  entry.data.clear();
  if (mode == 0) entry.data.assign(reinterpret_cast<const char*>(body), body_size);
  if (mode == 1) entry.data = WrapRawDeflate(body, body_size);
  if (mode == 2) entry.data = GeneratedStream(body, body_size);
  if (flags & 16) entry.data.resize(entry.data.size() > extra ? entry.data.size() - extra : 0);
  if (flags & 2) entry.data.append(extra, '\xA5');
  entry.packed_size = static_cast<uint32_t>(entry.data.size() + ((flags & 1) ? extra : 0));
  if (flags & 4) entry.disk_capacity = size_t{extra} * 1024;
  entry.truncatable = (flags & 8) == 0;

  // Kept across inputs, as the decoders are kept across the entries of a run.
  static qv::EntryWorkspace buffers;
  buffers.options.check_two_readers_minimum = (flags & 32) ? 0 : qv::DeflateCheck::kDefaultSplitMinimum;
  buffers.options.long_entries_on_both_threads = (flags & 64) == 0;
  buffers.options.flush_point_split_minimum = (flags & 128) ? 0 : qv::InflateOptions{}.flush_point_split_minimum;
  static InflateRun zlib;
  static InflateRun fast;
  qv::testing::RunInflateInto(entry, /*fast=*/false, buffers, zlib);
  qv::testing::RunInflateInto(entry, /*fast=*/true, buffers, fast);
  if (!(zlib == fast)) {
    std::fprintf(stderr, "fast path differs from zlib: status %d/%d, fatal %d/%d, %zu/%zu bytes\n",
                 zlib.status, fast.status, zlib.fatal ? static_cast<int>(*zlib.fatal) : -1,
                 fast.fatal ? static_cast<int>(*fast.fatal) : -1, zlib.output.size(),
                 fast.output.size());
    std::abort();
  }
  return 0;
}
