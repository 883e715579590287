// blockcodec from the outside: encode, decode from a file and a pipe, stop
// statuses and the exit code of a malformed stream.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "child_process.h"

namespace qv {
namespace {

// Files of this process only: ctest may run several tests at once.
std::string Path(const std::string& name) {
  return ::testing::TempDir() + "blockcodec_test_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command and returns its exit code.
int Shell(const std::string& command) {
  return testing::RunChild({"/bin/sh", "-c", command}, ::testing::TempDir()).exit_code;
}

const std::string kCodec = std::string("'") + QV_BLOCKCODEC + "'";

class BlockcodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(17);
    while (data_.size() < 70000) {
      data_ += "entry " + std::to_string(rng() % 5000) + " ";
      if (rng() % 3 == 0) data_ += static_cast<char>(rng());
    }
    data_.resize(70000);
    WriteFile(Path("raw"), data_);
    ASSERT_EQ(Shell(kCodec + " encode <" + Path("raw") + " >" + Path("stream")), 0);
    stream_ = ReadFile(Path("stream"));
    ASSERT_GT(stream_.size(), 8192u);
  }
  void TearDown() override {
    for (const char* name : {"raw", "stream", "out", "err", "cut"}) std::remove(Path(name).c_str());
  }
  std::string data_;
  std::string stream_;
};

TEST_F(BlockcodecTest, DecodeGivesTheInputBackFromAFileAndFromAPipe) {
  // A pipe can be neither measured nor positioned: the stream is taken as
  // it comes. (How the pipe splits it does not matter: the standard input's
  // reads wait for whole chunks either way.)
  // Built by appending: GCC 12 reports a false -Wrestrict for "<" + string.
  std::string from_file = "<";
  from_file += Path("stream");
  const std::string from_pipe = "cat " + Path("stream") + " |";
  for (const std::string& source : {from_file, from_pipe}) {
    SCOPED_TRACE(source);
    const std::string command =
        source[0] == '<' ? kCodec + " decode " + source : source + " " + kCodec + " decode";
    EXPECT_EQ(Shell(command + " >" + Path("out")), 0);
    EXPECT_TRUE(ReadFile(Path("out")) == data_);
  }
}

TEST_F(BlockcodecTest, StopAfterEndsOnTheKthDeliveryWithExitCode0) {
  const struct {
    int k;
    size_t size;
  } kCases[] = {{1, 32768}, {2, 65536}, {3, 70000}, {4, 70000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(Shell(kCodec + " decode --stop-after " + std::to_string(c.k) + " <" + Path("stream") +
                    " >" + Path("out")),
              0);
    const std::string out = ReadFile(Path("out"));
    EXPECT_EQ(out.size(), c.size);
    EXPECT_TRUE(out == data_.substr(0, c.size));
  }
}

TEST_F(BlockcodecTest, MalformedStreamExitsWith2AfterWritingTheDecodedPrefix) {
  WriteFile(Path("cut"), stream_.substr(0, stream_.size() / 2));
  EXPECT_EQ(Shell(kCodec + " decode <" + Path("cut") + " >" + Path("out")), 2);
  const std::string out = ReadFile(Path("out"));
  EXPECT_GE(out.size(), 32768u);
  EXPECT_TRUE(out.substr(0, 32768) == data_.substr(0, 32768));
}

// --help is asked for, so it goes to stdout with success; a call that is not
// understood is a usage error: the usage on stderr, nothing on stdout, 2.
TEST_F(BlockcodecTest, HelpOnStdoutAndWrongCallsExitWith2) {
  struct Case {
    std::string args;
    int exit_code;
    bool usage_on_stdout;
  };
  const Case kCases[] = {
      {"--help", 0, true},
      {"-h", 0, true},
      {"", 2, false},
      {"frobnicate", 2, false},
      {"encode extra", 2, false},
      {"decode --stop-after 0", 2, false},
      {"decode --stop-after x", 2, false},
      {"--help decode", 2, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Shell(kCodec + " " + c.args + " </dev/null >" + Path("out") + " 2>" + Path("err")),
              c.exit_code);
    const std::string out = ReadFile(Path("out"));
    const std::string err = ReadFile(Path("err"));
    EXPECT_EQ((c.usage_on_stdout ? out : err).rfind("usage: blockcodec encode", 0), 0u)
        << out << err;
    EXPECT_EQ(c.usage_on_stdout ? err : out, "");
  }
}

}  // namespace
}  // namespace qv
