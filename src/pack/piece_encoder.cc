#include "pack/piece_encoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "pack/pack_error.h"

namespace qv {

std::string ZlibHeader(int level) {
  // Method 8 with a 32 KiB window, and the level hint of RFC 1950.
  const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
  unsigned header = 0x7800 | (hint << 6);
  header += (31 - header % 31) % 31;
  return {static_cast<char>(header >> 8), static_cast<char>(header & 0xFF)};
}

std::string ZlibTrailer(uint32_t adler) {
  return {static_cast<char>(adler >> 24), static_cast<char>(adler >> 16),
          static_cast<char>(adler >> 8), static_cast<char>(adler)};
}

uint32_t UpdateAdler32(uint32_t adler, const uint8_t* data, size_t size) {
  return libdeflate_adler32(adler, data, size);
}

uint32_t CombineAdler32(uint32_t first, uint32_t second, size_t second_size) {
  // z_off_t is 32 bits on Windows: pieces are far shorter.
  return static_cast<uint32_t>(
      adler32_combine(first, second, static_cast<z_off_t>(second_size)));
}

bool FindFinalBlock(const uint8_t* data, size_t size, FinalBlock& final_block) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  // The bytes inflated are not kept: only the block boundaries matter.
  uint8_t window[1 << 15];
  stream.next_in = const_cast<uint8_t*>(data);
  stream.avail_in = static_cast<uInt>(size);
  uint64_t block_start = 0;  // the first block's header is the first bit
  bool found = false;
  bool ok = false;
  while (true) {
    stream.next_out = window;
    stream.avail_out = sizeof window;
    // Z_BLOCK returns at the end of every block; data_type then has 128
    // set, 64 once the final block has been read, and in its low bits the
    // count of bits taken from the input but not used.
    const int status = inflate(&stream, Z_BLOCK);
    if (status == Z_STREAM_END) {
      ok = found && stream.avail_in == 0;
      break;
    }
    if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in > 0)) break;
    if ((stream.data_type & 128) != 0) {
      const uint64_t bit = uint64_t{stream.total_in} * 8 - (stream.data_type & 63);
      if (bit != block_start) {
        if ((stream.data_type & 64) != 0) {
          final_block.header_bit = block_start;
          final_block.end_bit = bit;
          found = true;
        }
        block_start = bit;
      }
    }
  }
  inflateEnd(&stream);
  return ok && (final_block.end_bit + 7) / 8 == size;
}

void MakeNotFinal(std::string& stream, const FinalBlock& final_block) {
  const uint64_t header = final_block.header_bit;
  const uint64_t end = final_block.end_bit;
  stream[header / 8] = static_cast<char>(stream[header / 8] & ~(1 << (header % 8)));
  stream.resize((end + 7) / 8);
  if (end % 8 != 0) {
    stream.back() = static_cast<char>(stream.back() & ((1 << (end % 8)) - 1));
  }
  // The stored block's header (not final, type 0) is three zero bits; its
  // length fields start at the byte boundary after them.
  stream.resize((end + 3 + 7) / 8, '\0');
  stream.append("\x00\x00\xFF\xFF", 4);
}

PieceEncoder::PieceEncoder(int level)
    : level_(level), compressor_(libdeflate_alloc_compressor(level)) {
  if (compressor_ == nullptr) throw PackError("libdeflate: cannot start compression");
}

PieceEncoder::~PieceEncoder() { libdeflate_free_compressor(compressor_); }

bool PieceEncoder::Encode(const uint8_t* data, size_t size, bool last, size_t limit,
                          std::string& out) {
  const size_t bound = libdeflate_deflate_compress_bound(compressor_, size);
  // The room given never changes the bytes, only whether they fit.
  const size_t room = limit > 0 ? std::min(bound, limit - 1) : bound;
  out.resize(room);
  const size_t produced = libdeflate_deflate_compress(compressor_, data, size, out.data(), room);
  if (produced == 0) {
    if (limit > 0 && room < bound) return false;
    throw PackError("libdeflate: compression failed");
  }
  out.resize(produced);
  if (!last) {
    FinalBlock final_block;
    if (!FindFinalBlock(reinterpret_cast<const uint8_t*>(out.data()), out.size(), final_block)) {
      throw PackError("internal error: libdeflate's output is not one deflate stream");
    }
    MakeNotFinal(out, final_block);
  }
  return limit == 0 || out.size() < limit;
}

std::string CompressEntry(const uint8_t* data, size_t size, int level) {
  PieceEncoder encoder(level);
  std::string stream = ZlibHeader(level);
  std::string piece;
  size_t offset = 0;
  do {
    const size_t length = std::min(kPieceSize, size - offset);
    encoder.Encode(data + offset, length, offset + length == size, 0, piece);
    stream += piece;
    offset += length;
  } while (offset < size);
  return stream + ZlibTrailer(UpdateAdler32(1, data, size));
}

}  // namespace qv
