// Output into a pipe during a long run: the lines reach the reader while the
// program is still working, in a few large writes rather than one per line.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "archive/archive_writer.h"
#include "e2e_support.h"
#include "platform/posix/posix_platform.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

class ConsolePipeTest : public testing::ScratchTest {};

TEST_F(ConsolePipeTest, LinesArriveWhileTheRunGoesOn) {
  // Many entries of 1 MiB each, all under one name, so that the run takes
  // a while (about a second here) but the disk holds only one of them.
  constexpr int kEntries = 400;
  constexpr uint32_t kEntrySize = 1u << 20;
  const std::string packed = CompressZlib(std::string(kEntrySize, '\0'), 6);
  ArchiveWriter writer;
  for (int i = 0; i < kEntries; ++i) writer.AddRaw("same.bin", kEntrySize, packed);
  testing::WriteFile(work_ / "long.res", writer.Finish());

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int errors = open("/dev/null", O_WRONLY);
  const Clock::time_point start = Clock::now();
  const pid_t pid = testing::Spawn(QV_BINARY, {"long.res"}, work_, ends[1], errors);
  close(ends[1]);
  close(errors);

  std::string output;
  Clock::time_point first_data{};
  int reads = 0;
  pollfd readable{ends[0], POLLIN, 0};
  while (poll(&readable, 1, 60000) == 1) {
    char buffer[65536];
    const ssize_t got = read(ends[0], buffer, sizeof(buffer));
    if (got <= 0) break;  // the program has ended and closed its side
    if (reads++ == 0) first_data = Clock::now();
    output.append(buffer, static_cast<size_t>(got));
  }
  const Clock::time_point end = Clock::now();
  close(ends[0]);
  EXPECT_EQ(testing::WaitExit(pid), 0);

  std::string expected = testing::kBanner + "Processing long.res\r\n\r\n";
  for (int i = 0; i < kEntries; ++i) expected += testing::StatusLine("same.bin", "Ok");
  ASSERT_EQ(output, expected);

  const auto run = end - start;
  ASSERT_GT(run, std::chrono::milliseconds(300)) << "the run was too short to tell anything";
  // The first line came early in the run, not with its end.
  EXPECT_LT(first_data - start, run / 3)
      << "first output after " << (first_data - start) / std::chrono::milliseconds(1)
      << " ms of a " << run / std::chrono::milliseconds(1) << " ms run";
  // Lines were gathered into larger writes: about one per flush interval
  // (and one for a full buffer, one at the end), not one per line.
  EXPECT_LE(reads, run / PosixConsole::kFlushInterval + 5);
}

}  // namespace
}  // namespace qv
