// The encoder: every level's streams inflate with zlib to their input, the
// mended pieces join into one stream at every bit alignment, and the
// streaming and the in-memory ways give the same bytes.
#include <zlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>

#include "archive/deflate_check.h"
#include "pack/entry_compression.h"
#include "pack/piece_encoder.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::RandomBytes;
using pack_testing::RepetitiveText;
using pack_testing::ScratchDir;
using pack_testing::WriteFile;

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Inflates a whole zlib stream with zlib. Empty unless the stream ends,
// with a matching Adler-32, exactly at its last byte.
std::optional<std::string> Inflate(const std::string& stream, size_t expected_size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out(expected_size + 1, '\0');
  z.next_in = const_cast<Bytef*>(Bytes(stream));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// The unpacker's structure check over a whole zlib stream.
DeflateCheck::State CheckWhole(const std::string& stream) {
  DeflateCheck check;
  check.Reset();
  const std::string raw = stream.substr(2);
  DeflateCheck::State state = DeflateCheck::State::kNeedInput;
  for (size_t at = 0; state == DeflateCheck::State::kNeedInput; at += 65536) {
    const size_t from = std::min(at, raw.size());
    const size_t n = std::min<size_t>(65536, raw.size() - from);
    state = check.Feed(Bytes(raw) + from, n, at + n >= raw.size());
  }
  return state;
}

// Text with some variety, so that blocks of every kind and length appear.
std::string MixedText(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  static const char* kWords[] = {"sword ", "shield ", "dragon ", "castle\n", "0x7F3A ",
                                 "texture_", "level", "{\"hp\": ", "}, ", "\t"};
  std::string text;
  while (text.size() < size) {
    text += kWords[generator() % std::size(kWords)];
    if (generator() % 7 == 0) text += static_cast<char>('a' + generator() % 26);
  }
  text.resize(size);
  return text;
}

// The table of inputs: the sizes around a piece's end, and the kinds of data
// that take each way through the encoder (stored blocks, long runs).
std::vector<std::pair<std::string, std::string>> Inputs() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"incompressible", RandomBytes(100000, 1)},
      {"very repetitive, a piece and a bit", std::string(kPieceSize + 3, 'a')},
      {"a piece less one", MixedText(kPieceSize - 1, 2)},
      {"exactly a piece", MixedText(kPieceSize, 2)},
      {"a piece and one byte, random then text",
       RandomBytes(kPieceSize / 2, 4) + MixedText(kPieceSize / 2 + 1, 2)},
  };
}

TEST(PieceEncoderTest, EveryLevelInflatesWithZlibToItsInput) {
  const auto inputs = Inputs();
  for (int level = 1; level <= kMaxLevel; ++level) {
    for (const auto& [what, data] : inputs) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + what);
      const std::string stream = CompressEntry(Bytes(data), data.size(), level);
      EXPECT_EQ(stream.substr(0, 2), ZlibHeader(level));
      const std::optional<std::string> back = Inflate(stream, data.size());
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(*back == data);
      // The unpacker's fast path takes the stream (else it inflates it again
      // with zlib, at a third of the speed).
      EXPECT_EQ(CheckWhole(stream), DeflateCheck::State::kAccepted);
    }
  }
}

// Pieces of every kind and many lengths, each mended and joined: the whole
// is one zlib stream, and the pieces' ends fell on every bit of a byte, both
// for the final bit cleared and for the stored block appended.
TEST(PieceEncoderTest, MendedPiecesJoinAtEveryBitAlignment) {
  for (int level : {1, 6, 9, 12}) {
    SCOPED_TRACE("level " + std::to_string(level));
    PieceEncoder encoder(level);
    std::mt19937 generator(static_cast<uint32_t>(level));
    std::set<uint64_t> header_bits;
    std::set<uint64_t> end_bits;
    std::string data;
    std::string stream = ZlibHeader(level);
    std::string piece;
    const int kPieces = 120;
    for (int i = 0; i < kPieces; ++i) {
      // Mostly pieces of one block; every eighth of several.
      const size_t length = i % 8 == 7 ? 40000 + generator() % 160000 : 1 + generator() % 6000;
      std::string bytes;
      switch (i % 4) {
        case 0: bytes = MixedText(length, generator()); break;
        case 1: bytes = RandomBytes(length, generator()); break;  // stored blocks
        case 2: bytes = std::string(length, static_cast<char>(generator())); break;
        default: bytes = MixedText(length / 2, generator()) + RandomBytes(length / 2, i); break;
      }
      const bool last = i == kPieces - 1;
      ASSERT_TRUE(encoder.Encode(Bytes(bytes), bytes.size(), last, 0, piece));
      if (!last) {
        // The mended piece ends with the empty stored block on a byte boundary.
        ASSERT_GE(piece.size(), 5u);
        EXPECT_EQ(piece.substr(piece.size() - 4), std::string("\x00\x00\xFF\xFF", 4));
        std::string plain;
        ASSERT_TRUE(encoder.Encode(Bytes(bytes), bytes.size(), true, 0, plain));
        FinalBlock final_block;
        ASSERT_TRUE(FindFinalBlock(Bytes(plain), plain.size(), final_block));
        header_bits.insert(final_block.header_bit % 8);
        end_bits.insert(final_block.end_bit % 8);
      }
      data += bytes;
      stream += piece;
    }
    stream += ZlibTrailer(UpdateAdler32(1, Bytes(data), data.size()));
    const std::optional<std::string> back = Inflate(stream, data.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == data);
    EXPECT_EQ(end_bits.size(), 8u);
    EXPECT_GE(header_bits.size(), 2u);  // final blocks that start inside a byte too
  }
}

TEST(PieceEncoderTest, FindFinalBlockRefusesWhatIsNotOneWholeStream) {
  PieceEncoder encoder(6);
  const std::string text = MixedText(20000, 9);
  std::string piece;
  ASSERT_TRUE(encoder.Encode(Bytes(text), text.size(), true, 0, piece));
  FinalBlock final_block;
  EXPECT_TRUE(FindFinalBlock(Bytes(piece), piece.size(), final_block));
  EXPECT_FALSE(FindFinalBlock(Bytes(piece), piece.size() - 1, final_block));  // cut short
  const std::string longer = piece + "x";
  EXPECT_FALSE(FindFinalBlock(Bytes(longer), longer.size(), final_block));  // bytes after it
  std::string mended;
  ASSERT_TRUE(encoder.Encode(Bytes(text), text.size(), false, 0, mended));
  EXPECT_FALSE(FindFinalBlock(Bytes(mended), mended.size(), final_block));  // no final block
}

TEST(PieceEncoderTest, AdlerOfPiecesCombinesToTheWhole) {
  const std::string data = RandomBytes(3 * 70000 + 11, 2);
  uint32_t combined = 1;
  for (size_t offset = 0; offset < data.size(); offset += 70000) {
    const size_t length = std::min<size_t>(70000, data.size() - offset);
    combined = CombineAdler32(combined, UpdateAdler32(1, Bytes(data) + offset, length), length);
  }
  EXPECT_EQ(combined, adler32(1, Bytes(data), static_cast<uInt>(data.size())));
}

// The caller's-thread way (FileDeflater) gives the packer's bytes and
// stops before the sink has the file's length.
TEST(PieceEncoderTest, FileDeflaterGivesTheSameStreamAndStopsWhenNotSmaller) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string data;
    bool smaller;
  };
  const Case kCases[] = {
      {"text over three pieces", MixedText(2 * kPieceSize + 777, 6), true},
      {"random over two pieces", RandomBytes(kPieceSize + 100, 7), false},
      {"random in one piece", RandomBytes(5000, 8), false},
  };
  FileDeflater deflater(9);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "f", c.data);
    SourceFile source(SystemPackPlatform().files, (dir / "f").native());
    std::string stream;
    const DeflateOutcome outcome =
        deflater.Deflate(source, c.data.size(), [&](const uint8_t* bytes, size_t size) {
          stream.append(reinterpret_cast<const char*>(bytes), size);
        });
    EXPECT_EQ(outcome == DeflateOutcome::kCompressed, c.smaller);
    if (c.smaller) {
      EXPECT_EQ(stream, CompressEntry(Bytes(c.data), c.data.size(), 9));
    } else {
      EXPECT_LT(stream.size(), c.data.size());
    }
  }
}

}  // namespace
}  // namespace qv
