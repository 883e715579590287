// An entry's zlib stream made of pieces compressed one by one, so that the
// pieces of one file can be compressed on different threads.
//
// Each piece is compressed on its own as raw deflate by libdeflate, which
// always marks its last block final. Every piece but the file's last is then
// mended: the final bit of its last block is cleared and an empty stored
// block (three zero bits, zero bits up to the byte boundary, then 00 00 FF
// FF) ends it on a byte boundary, so the next piece's first block follows
// directly. The pieces, between the zlib header and the Adler-32 of the whole
// file (combined from the pieces'), are one zlib stream. A piece is
// compressed without the bytes before it, so the file's bytes depend on the
// piece size, which is therefore fixed.
//
// Why the joined stream inflates to the pieces' bytes in order: a deflate
// block carries its own codes and ends with its own end-of-block code, and
// the final bit decides only whether the reader takes another block header
// after it. With the bit cleared the reader goes on to the stored block,
// which skips to the byte boundary, reads the length 0 (and its complement)
// and gives nothing; the next piece's first header is then read at its first
// bit, as if that piece were alone. A piece's matches reach only into its
// own bytes, which the reader has all written, so no distance changes
// meaning. The bit places of the final block are zlib's own answer
// (FindFinalBlock), not a guess; the tests join pieces that end at each of
// the eight bit places of a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct libdeflate_compressor;

namespace qv {

// Compression levels of the command line: 0 stores, 1 to 12 compress, from
// fastest to smallest (libdeflate's levels of the same numbers).
inline constexpr int kMaxLevel = 12;

// Files are compressed in pieces of this many input bytes.
inline constexpr size_t kPieceSize = size_t{1} << 20;

// The two bytes that start a zlib stream compressed at `level` (1 to 12).
std::string ZlibHeader(int level);
// The four bytes that end a zlib stream whose data have Adler-32 `adler`.
std::string ZlibTrailer(uint32_t adler);

// Adler-32 of `size` bytes continuing from `adler` (1 for none yet).
uint32_t UpdateAdler32(uint32_t adler, const uint8_t* data, size_t size);
// The Adler-32 of two pieces one after the other, from each one's and the
// second one's length (at most kPieceSize).
uint32_t CombineAdler32(uint32_t first, uint32_t second, size_t second_size);

// Where a complete raw deflate stream's last block starts and where the
// stream ends, in bits from its first byte (bit 0 is the low bit).
struct FinalBlock {
  uint64_t header_bit = 0;
  uint64_t end_bit = 0;
};
// Walks the blocks of a raw deflate stream with zlib. False unless `data`
// holds exactly one complete stream.
bool FindFinalBlock(const uint8_t* data, size_t size, FinalBlock& final_block);

// Turns the raw deflate stream `stream` (one complete stream, whose last
// block `final_block` describes) into a piece that the next piece can
// follow: the final bit cleared and an empty stored block appended.
void MakeNotFinal(std::string& stream, const FinalBlock& final_block);

// Compresses pieces at one level; keeps libdeflate's compressor between
// pieces. Not shared between threads.
class PieceEncoder {
 public:
  // `level` from 1 to kMaxLevel. Throws PackError when libdeflate cannot
  // start (out of memory).
  explicit PieceEncoder(int level);
  ~PieceEncoder();
  PieceEncoder(const PieceEncoder&) = delete;
  PieceEncoder& operator=(const PieceEncoder&) = delete;

  // Sets `out` to the compressed piece: the stream's end when `last`, else
  // mended to be followed. With `limit` above zero, gives up and returns
  // false when the piece would take `limit` bytes or more.
  bool Encode(const uint8_t* data, size_t size, bool last, size_t limit, std::string& out);

  int level() const { return level_; }

 private:
  int level_;
  libdeflate_compressor* compressor_;
};

// The whole zlib stream of `data` at `level` (1 to kMaxLevel), exactly as an
// entry of those bytes is compressed: for callers that hold a file's bytes
// in memory.
std::string CompressEntry(const uint8_t* data, size_t size, int level);

}  // namespace qv
