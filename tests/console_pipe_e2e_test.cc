// Output into a pipe: the lines reach the reader while the program is still
// working, gathered into a few large writes rather than one per line.
// Checked by what the reader sees, never by a clock; the time a line waits
// is measured by bench/run.sh pipe.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "e2e_support.h"

namespace qv {
namespace {

// What the reader of the program's stdout got, read by read.
struct PipeReads {
  std::vector<std::string> pieces;
  bool running_after_first_piece = false;  // the program had not ended then
  int exit_code = -1;

  std::string All() const {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
};

class ConsolePipeTest : public testing::ScratchTest {
 protected:
  // Runs the program on `archive` with stdout into a pipe read as soon as
  // anything arrives.
  PipeReads RunIntoPipe(const std::string& archive) {
    testing::WriteFile(work_ / "run.res", archive);
    PipeReads reads;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return reads;
    }
    const int errors = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = testing::Spawn(QV_BINARY, {"run.res"}, work_, ends[1], errors);
    close(ends[1]);
    close(errors);
    pollfd readable{ends[0], POLLIN, 0};
    while (poll(&readable, 1, 120000) == 1) {
      char buffer[65536];
      const ssize_t got = read(ends[0], buffer, sizeof(buffer));
      if (got <= 0) break;  // the program has ended and closed its side
      reads.pieces.emplace_back(buffer, static_cast<size_t>(got));
      if (reads.pieces.size() == 1) {
        // Asks without collecting the exit status, which WaitExit takes.
        siginfo_t ended{};
        reads.running_after_first_piece =
            waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == 0;
      }
    }
    close(ends[0]);
    reads.exit_code = testing::WaitExit(pid);
    return reads;
  }
};

// The banner and `entries` status lines of one name and word.
std::string ExpectedOutput(int entries, const std::string& name, const std::string& word) {
  std::string expected = testing::kBanner + "Processing run.res\r\n\r\n";
  for (int i = 0; i < entries; ++i) expected += testing::StatusLine(name, word);
  return expected;
}

TEST_F(ConsolePipeTest, LinesArriveWhileTheRunGoesOn) {
  // Entries of 1 MiB each, all under one name: the run spans several flush
  // intervals, the disk holds one entry at a time, and the whole output
  // (under 16 KiB) fits the program's buffer, so that only the timed flush
  // can send a line before the end.
  constexpr int kEntries = 200;
  constexpr uint32_t kEntrySize = 1u << 20;
  const std::string packed = CompressZlib(std::string(kEntrySize, '\0'), 6);
  ArchiveWriter writer;
  for (int i = 0; i < kEntries; ++i) writer.AddRaw("same.bin", kEntrySize, packed);
  const PipeReads reads = RunIntoPipe(writer.Finish());

  EXPECT_EQ(reads.exit_code, 0);
  ASSERT_EQ(reads.All(), ExpectedOutput(kEntries, "same.bin", "Ok"));
  // A program that wrote only at its end would give everything in one
  // piece, after its work.
  EXPECT_LT(reads.pieces.front().size(), reads.All().size()) << "all lines came at the end";
  EXPECT_TRUE(reads.running_after_first_piece);
}

TEST_F(ConsolePipeTest, LinesAreGatheredIntoFewWrites) {
  // Many entries refused for their name: each costs a line and hardly any
  // work, even on a busy machine, so a write of the program carries many
  // lines (ten or more on average is asked); one write per line would give
  // about one read per line.
  constexpr int kEntries = 3000;
  const std::string kName = "..\\up.txt";
  ArchiveWriter writer;
  for (int i = 0; i < kEntries; ++i) writer.AddFile(kName, "x");
  const PipeReads reads = RunIntoPipe(writer.Finish());

  EXPECT_EQ(reads.exit_code, 0);
  ASSERT_EQ(reads.All(), ExpectedOutput(kEntries, kName, "Error"));
  EXPECT_LE(reads.pieces.size(), static_cast<size_t>(kEntries / 10));
}

}  // namespace
}  // namespace qv
