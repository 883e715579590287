// Output into a pipe: the lines reach the reader while the program is still
// working, gathered into a few large writes rather than one per line.
// Checked by what the reader sees, never by a clock; the time a line waits
// is measured by bench/run.sh pipe.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/process_archive.h"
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
  if (testing::UnderWine()) {
    // The Windows program's threads cannot be held from here: entries of
    // 1 MiB each make a run that spans several flush intervals.
    constexpr int kEntries = 200;
    constexpr uint32_t kEntrySize = 1u << 20;
    const std::string packed = CompressZlib(std::string(kEntrySize, '\0'), 6);
    ArchiveWriter writer;
    for (int i = 0; i < kEntries; ++i) writer.AddRaw("same.bin", kEntrySize, packed);
    const PipeReads reads = RunIntoPipe(writer.Finish());
    EXPECT_EQ(reads.exit_code, 0);
    ASSERT_EQ(reads.All(), ExpectedOutput(kEntries, "same.bin", "Ok"));
    EXPECT_LT(reads.pieces.front().size(), reads.All().size()) << "all lines came at the end";
    EXPECT_TRUE(reads.running_after_first_piece);
    return;
  }
#if defined(__x86_64__)
  // The program's main thread is held as it makes the first entry's folder,
  // right after printing that entry's status text; the output (far under
  // the program's buffer) can then only reach the pipe by the timed flush,
  // and must, however long the hold. Let go, the run ends as usual.
  ArchiveWriter writer;
  for (const char* name : {"dir\\a.txt", "dir\\b.txt", "c.txt"}) writer.AddFile(name, name);
  testing::WriteFile(work_ / "run.res", writer.Finish());
  const std::string held_text = testing::kBanner + "Processing run.res\r\n\r\n" +
                                StatusText("dir\\a.txt");
  const std::string whole = testing::kBanner + "Processing run.res\r\n\r\n" +
                            testing::StatusLine("dir\\a.txt", "Ok") +
                            testing::StatusLine("dir\\b.txt", "Ok") +
                            testing::StatusLine("c.txt", "Ok");
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const int errors = open("/dev/null", O_WRONLY | O_CLOEXEC);
  testing::ChildLimits limits;
  limits.traced = true;
  const pid_t pid = testing::StartChild(testing::ProgramCommand(QV_BINARY, {"run.res"}), work_,
                                        ends[1], errors, {}, testing::ProgramLimits(limits));
  close(ends[1]);
  close(errors);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 126) {
    close(ends[0]);
    GTEST_SKIP() << "this machine does not let the test trace the program";
  }
  ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << "not stopped at its exec";
  ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
  // From system call to system call until the first mkdirat is entered
  // (on entry the result register still holds -ENOSYS).
  int pass_on = 0;  // a signal that stopped the thread, given back to it
  bool held = false;
  while (!held) {
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on), 0);
    pass_on = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended without making a folder";
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_on = WSTOPSIG(status);
      continue;
    }
    user_regs_struct registers{};
    ASSERT_EQ(ptrace(PTRACE_GETREGS, pid, nullptr, &registers), 0);
    held = registers.orig_rax == SYS_mkdirat && static_cast<long>(registers.rax) == -ENOSYS;
  }
  // Held: what was printed arrives, by the timed flush alone.
  std::string arrived;
  pollfd readable{ends[0], POLLIN, 0};
  while (arrived.size() < held_text.size() && poll(&readable, 1, 120000) == 1) {
    char buffer[4096];
    const ssize_t got = read(ends[0], buffer, sizeof(buffer));
    if (got <= 0) break;
    arrived.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(arrived, held_text);
  ASSERT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, 0), 0);
  for (char buffer[4096];;) {
    const ssize_t got = read(ends[0], buffer, sizeof(buffer));
    if (got <= 0) break;
    arrived.append(buffer, static_cast<size_t>(got));
  }
  close(ends[0]);
  EXPECT_EQ(testing::WaitExit(pid), 0);
  EXPECT_EQ(arrived, whole);
#else
  GTEST_SKIP() << "the hold reads x86-64 registers";
#endif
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
