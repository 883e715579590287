// Expands a short fuzz input into an archive with long entries, so that the
// archive harness reaches entries of several chunks (kInflateBufferSize
// bytes each; and with them the helper thread) although its inputs stay a
// few hundred bytes long.
//
// A recipe is kRecipeMark followed by up to four entries:
//   [kind] [count lo] [count hi] [level] [damage count]
//   [name length] name... [piece length] piece... [damage triples]...
// kind, low two bits:
//   0  the piece deflated once with a sync flush, that fragment repeated
//      `count` times, then an empty final block and the Adler-32
//   1  a stored prefix: stored deflate blocks of the piece repeated to
//      count * 8 bytes, then the piece deflated to the stream's end
//   2  a stored entry of the piece repeated to count * 8 bytes
//   3  the piece repeated to count * 4 bytes, with noise in `level`'s high
//      bits, deflated whole at `level` (matches across chunk edges)
// kind, higher bits: 4 junk after the stream, 8 UnpackedSize off by one,
//   16 the stream cut short by `level` bytes, 32 the Adler-32 flipped.
// A damage triple [edge] [offset] [xor] flips the byte at
//   edge * kInflateBufferSize + (signed) offset of the entry's data: damage
//   sits next to the chunk edges, where the two threads hand over.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "archive/archive_writer.h"
#include "archive/entry_data.h"

// The recipe's own code is the harness, not what is fuzzed: it runs without
// coverage and sanitizer checks, which cost more than the processing of the
// archive it builds.
#define QV_RECIPE_CODE __attribute__((no_sanitize("coverage", "address", "undefined")))

namespace qv::fuzzing {

inline constexpr uint8_t kRecipeMark = 0xFF;
// Bounds that keep one input's entries to a few chunks (three chunks of
// data, eight of output): past that an input costs more time and reaches
// nothing new. With the fuzz build's small chunks they are 3 and 8 KiB.
inline constexpr size_t kMaxRecipeData = 3 * kInflateBufferSize;
inline constexpr size_t kMaxRecipeOutput = 8 * kInflateBufferSize;

class RecipeReader {
 public:
  RecipeReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(size_t count) {
    const size_t n = std::min(count, size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_) + at_, n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Raw deflate of `text` at `level` (0 to 9); `finish` ends the stream,
// otherwise a sync flush leaves it byte-aligned and open. One compressor
// per level is kept for the run and reset for each stream: setting one up
// takes and clears a quarter of a megabyte, which cost more than the rest
// of an execution.
QV_RECIPE_CODE inline std::string RawDeflate(const std::string& text, int level, bool finish) {
  static z_stream kept[10];
  static bool ready[10];
  z_stream& z = kept[level];
  if (!ready[level]) {
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    ready[level] = true;
  } else {
    deflateReset(&z);
  }
  std::string out(deflateBound(&z, text.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
  out.resize(z.total_out);
  return out;
}

// `piece` (not empty) over and over, cut at `length` bytes.
QV_RECIPE_CODE inline std::string Repeat(const std::string& piece, size_t length) {
  std::string out = piece.substr(0, length);
  out.reserve(length);
  while (out.size() < length) out.append(out, 0, std::min(out.size(), length - out.size()));
  return out;
}

inline void AppendBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

QV_RECIPE_CODE inline uLong AdlerOf(const std::string& text, uLong adler = 1) {
  return adler32(adler, reinterpret_cast<const Bytef*>(text.data()),
                 static_cast<uInt>(text.size()));
}

// Stored deflate blocks holding `text`, none of them final.
QV_RECIPE_CODE inline std::string StoredBlocks(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size(); at += 65535) {
    const size_t n = std::min<size_t>(65535, text.size() - at);
    out += '\0';
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(text, at, n);
  }
  return out;
}

// The archive a recipe describes (the bytes after kRecipeMark).
QV_RECIPE_CODE inline std::string BuildRecipeArchive(const uint8_t* data, size_t size) {
  RecipeReader in(data, size);
  ArchiveWriter writer;
  for (int entry = 0; entry < 4 && !in.AtEnd(); ++entry) {
    const uint8_t kind = in.Byte();
    const size_t count = size_t{in.Byte()} | size_t{in.Byte()} << 8;
    const uint8_t level = in.Byte();
    const int damage = in.Byte() % 8;
    std::string name = in.Bytes(in.Byte() % 33);
    if (name.empty()) name = "e" + std::to_string(entry);
    std::string piece = in.Bytes(in.Byte());
    if (piece.empty()) piece = "spawn goblin at gate\n";

    std::string stream;
    std::string output;  // what the stream holds, when it is a stream
    const std::string header = "\x78\x9C";
    uLong adler = 1;
    switch (kind & 3) {
      case 0: {
        const std::string fragment = RawDeflate(piece, level % 10, false);
        const size_t times =
            std::clamp<size_t>(count, 1, kMaxRecipeData / std::max<size_t>(fragment.size(), 1));
        const size_t repeats = std::min(times, kMaxRecipeOutput / piece.size());
        stream = header + Repeat(fragment, fragment.size() * repeats);
        stream += std::string("\x03\x00", 2);  // an empty final block
        output = Repeat(piece, piece.size() * repeats);
        adler = AdlerOf(output);
        break;
      }
      case 1: {
        const std::string prefix = Repeat(piece, std::min(count * 8, kMaxRecipeData));
        stream = header + StoredBlocks(prefix) + RawDeflate(piece, level % 10, true);
        output = prefix + piece;
        adler = AdlerOf(output);
        break;
      }
      case 2: {
        const std::string contents = Repeat(piece, std::min(count * 8, kMaxRecipeData));
        writer.AddRaw(std::move(name), static_cast<uint32_t>(contents.size()), contents);
        continue;
      }
      case 3: {
        output = Repeat(piece, std::min(count * 4, kMaxRecipeData));
        uint32_t x = level * 2654435761u;
        const uint32_t noise = level >> 4;  // in sixteenths
        for (char& c : output) {
          x = x * 1103515245u + 12345u;
          if ((x >> 28) < noise) c = static_cast<char>(x >> 16);
        }
        stream = header + RawDeflate(output, level % 10, true);
        adler = AdlerOf(output);
        break;
      }
    }
    AppendBigEndian32(stream, static_cast<uint32_t>(adler ^ ((kind & 32) ? 1u : 0u)));
    if (kind & 16) stream.resize(stream.size() - std::min<size_t>(stream.size(), level));
    if (kind & 4) stream.append(level % 7 + 1, '\xA5');
    for (int i = 0; i < damage; ++i) {
      const uint64_t edge = in.Byte() % 8;
      const int64_t offset = static_cast<int8_t>(in.Byte());
      const uint8_t flip = in.Byte();
      const int64_t at = static_cast<int64_t>(edge * kInflateBufferSize) + offset;
      if (at >= 0 && static_cast<uint64_t>(at) < stream.size()) stream[at] ^= flip;
    }
    const uint32_t unpacked = static_cast<uint32_t>(output.size()) + ((kind & 8) ? 1 : 0);
    writer.AddRaw(std::move(name), unpacked, std::move(stream));
  }
  return writer.Finish();
}

}  // namespace qv::fuzzing
