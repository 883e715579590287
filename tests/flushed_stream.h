// zlib streams for the inflaters' tests: streams with flushes in them, as
// compressors that work in pieces make, and zlib's own reading of a stream.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

// A zlib stream of `data` with a flush of `flush` kind after each of the
// `cuts` (offsets in `data`, rising); a small `mem_level` makes many small
// blocks.
inline std::string FlushedAt(const std::string& data, int level, int flush,
                             std::vector<size_t> cuts, int mem_level = 8) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, mem_level, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, data.size()) + cuts.size() * 16 + 64, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  cuts.push_back(data.size());
  size_t at = 0;
  for (const size_t cut : cuts) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(cut - at);
    const bool end = cut == data.size();
    if (deflate(&z, end ? Z_FINISH : flush) != (end ? Z_STREAM_END : Z_OK)) {
      deflateEnd(&z);
      return {};
    }
    at = cut;
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The same with a flush after every `every` bytes.
inline std::string Flushed(const std::string& data, int level, int flush, size_t every,
                           int mem_level = 8) {
  std::vector<size_t> cuts;
  for (size_t at = every; at < data.size(); at += every) cuts.push_back(at);
  return FlushedAt(data, level, flush, cuts, mem_level);
}

// zlib's output for `stream` (a zlib stream for `window_bits` 15, raw
// deflate data for -15), or nullopt when it does not reach the end.
inline std::optional<std::string> ZlibReading(const std::string& stream, int window_bits) {
  z_stream z{};
  inflateInit2(&z, window_bits);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  std::vector<char> buffer(1 << 16);
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - z.avail_out);
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace qv::testing
