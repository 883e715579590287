/*
 * Tests the message block, a compressed table of the program's texts that start-up expands and
 * shutdown releases. The decoded block holds a little-endian count, then one 32-bit offset per
 * message id, then the texts, each ended by a NUL; kExpected fixes every text and its offset.
 * Hand-built blocks show that expansion accepts only a stream whose decoded length equals the
 * stated size. Builds with bad blocks run as child processes, and the program binary is searched
 * for plain texts.
 */
#include "messages/message_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "block_encoder.h"
#include "child_process.h"
#include "messages/message_table.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

// The texts and their offsets in the decoded block, as the program must show
// them.
const struct {
  MessageId id;
  const char* text;
  uint32_t offset;
} kExpected[] = {
    {MsgNotArchive, "Unknown file format", 36},
    {MsgBadArchive, "Invalid file format", 56},
    {MsgEntryFailed, "Error", 76},
    {MsgEntryOk, "Ok", 82},
    {MsgBanner, "Drevinkolath (aka Halvintorrack) resource unpacker v1.0.0     (c) qv-team26", 85},
    {MsgUsage, "Usage : quenvadrix <resource_file> [<filemask> ...]", 161},
    {MsgArchiveNotFound, "File %s not found", 213},
    {MsgArchiveTitle, "Processing ", 231},
};
// Offset of the last text plus its length and NUL: "Processing " sits at 231 and takes 11 + 1
// bytes, so 231 + 12 = 243.
constexpr size_t kDecodedSize = 243;

uint32_t Load32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

TEST(MessageBlockTest, StartUpPointsTheTableIntoTheDecodedBlock) {
  // The first text lies at 36 = 4 bytes of count + 8 offsets of 4 bytes, so stepping back 36 from
  // it gives the block's start.
  const auto* block = reinterpret_cast<const uint8_t*>(Message(MsgNotArchive)) - 36;
  for (const auto& e : kExpected) {
    SCOPED_TRACE(e.text);
    EXPECT_STREQ(Message(e.id), e.text);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(Message(e.id)) - block, e.offset);
    // The table entry for `e.id` follows the 4-byte count; checking it ties the stored offsets to
    // where the texts really are, e.g. 36 + 20 ("Unknown file format" and its NUL) = 56.
    EXPECT_EQ(Load32(block + 4 + 4 * e.id), e.offset);
  }
  // The count at the front equals the eight entries of kExpected.
  EXPECT_EQ(Load32(block), 8u);
  EXPECT_EQ(Message(MsgArchiveTitle) + std::strlen(Message(MsgArchiveTitle)) + 1,
            reinterpret_cast<const char*>(block) + kDecodedSize);
}

TEST(MessageBlockTest, RepeatedStartUpAndShutDownStepsLeaveTheTableAlone) {
  // Start-up already ran once; a second pair must neither re-expand the block
  // nor free it (a freed block would show under the address sanitizer).
  const char* before = Message(MsgBanner);
  DecodeMessageBlock();
  EXPECT_EQ(Message(MsgBanner), before);
  ReleaseMessageBlock();
  EXPECT_STREQ(Message(MsgBanner), kExpected[MsgBanner].text);
}

// Prefixes `stream` with two little-endian 32-bit fields, its own length and the claimed decoded
// length, the layout ExpandMessageBlock reads here.
Bytes StoredBlock(const Bytes& stream, uint32_t decoded_size) {
  Bytes block;
  for (uint32_t v : {static_cast<uint32_t>(stream.size()), decoded_size}) {
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  block.insert(block.end(), stream.begin(), stream.end());
  return block;
}

TEST(MessageBlockTest, ExpandsOnlyAStreamOfExactlyTheStatedSize) {
  std::mt19937 rng(3);
  Bytes data(30000);  // several 8,192-byte input chunks once encoded
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  const Bytes stream = EncodeStream(data);
  // Random bytes barely compress, so the stream spans more than three 8,192-byte chunks and
  // expansion has to cross chunk ends.
  ASSERT_GT(stream.size(), 3 * 8192u);
  const uint32_t size = static_cast<uint32_t>(data.size());
  const struct {
    const char* name;
    Bytes block;
    bool expands;
  } kCases[] = {
      {"exact size", StoredBlock(stream, size), true},
      {"one byte fewer stated", StoredBlock(stream, size - 1), false},
      {"one byte more stated", StoredBlock(stream, size + 1), false},
      {"far fewer stated", StoredBlock(stream, 10), false},
      {"malformed stream", StoredBlock(Bytes(stream.begin(), stream.end() - 100), size), false},
      {"header only", StoredBlock({}, 0), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto buffer = ExpandMessageBlock(c.block.data(), static_cast<uint32_t>(c.block.size()));
    // A null result means the block was refused; a non-null one must hold exactly the original
    // bytes.
    ASSERT_EQ(buffer != nullptr, c.expands);
    if (buffer) {
      EXPECT_EQ(0, std::memcmp(buffer.get(), data.data(), data.size()));
    }
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `program` with `arguments` in the test's temporary directory; returns
// its exit code and everything it printed on stdout and stderr.
struct ProgramRun {
  int exit_code = -1;
  std::string output;
};
// The child's stdout and stderr are joined into one string, so a test of silence sees both.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const qv::testing::ChildResult child = qv::testing::RunChild(command, ::testing::TempDir());
  return {child.exit_code, child.out + child.err};
}

TEST(MessageBlockTest, BadBlockEndsTheProgramSilentlyWithExitCode0) {
  const struct {
    const char* name;
    const char* program;
  } kCases[] = {{"malformed stream", QV_BAD_BLOCK_MALFORMED},
                {"size stated one short", QV_BAD_BLOCK_SHORT},
                {"size stated one long", QV_BAD_BLOCK_LONG}};
  // The good binary prints its banner for both argument lists; each bad-block build must print
  // nothing at all and still exit with 0.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"no_such_archive.res"}}) {
    SCOPED_TRACE(arguments.empty() ? "no parameters" : arguments[0]);
    // The program with the real block prints its banner for the same call.
    const ProgramRun good = RunProgram(QV_BINARY, arguments);
    EXPECT_NE(good.output.find(kExpected[MsgBanner].text), std::string::npos);
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      const ProgramRun run = RunProgram(c.program, arguments);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.output, "");
    }
  }
}

TEST(MessageBlockTest, ProgramBinaryHoldsNoPlainText) {
  const std::string program = ReadFile(QV_BINARY);
  ASSERT_FALSE(program.empty());
  // This test program does hold the texts (above), which shows the search works.
  const std::string self = ReadFile("/proc/self/exe");
  for (const auto& e : kExpected) {
    // Texts under 11 bytes, such as "Ok" and "Error", could turn up by chance in any binary;
    // "Processing " is exactly 11 and is still searched.
    if (std::strlen(e.text) < 11) continue;  // too short to be telling
    SCOPED_TRACE(e.text);
    EXPECT_NE(self.find(e.text), std::string::npos);
    EXPECT_EQ(program.find(e.text), std::string::npos);
  }
}

}  // namespace
}  // namespace qv
