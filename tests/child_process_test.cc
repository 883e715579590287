// The one way tests run other programs: exit codes, captured streams, an
// empty standard input, added environment, and the guard against a hang.
#include "child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(ChildProcessTest, ExitCodeStreamsInputAndEnvironment) {
  const struct {
    std::string script;
    int exit_code;
    std::string out;
    std::string err;
  } kCases[] = {
      {"echo \"$QV_CHILD_SETTING\"; echo to-stderr >&2; exit 3", 3, "added\n", "to-stderr\n"},
      {"cat", 0, "", ""},  // stdin is empty: a terminal's would wait
      {"kill -9 $$", testing::kKilledBySignal, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    const testing::ChildResult run = testing::RunChild({"/bin/sh", "-c", c.script},
                                                       ::testing::TempDir(),
                                                       {"QV_CHILD_SETTING=added"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(ChildProcessTest, HungChildIsKilledAndFailsTheTest) {
  const pid_t pid = testing::StartChild({"/bin/sleep", "60"}, ::testing::TempDir(), 1, 2);
  int code = 0;
  EXPECT_NONFATAL_FAILURE(code = testing::WaitExit(pid, std::chrono::milliseconds(200)),
                          "has been killed");
  EXPECT_EQ(code, testing::kTimedOut);
  EXPECT_NE(kill(pid, 0), 0) << "the child is still there";
}

}  // namespace
}  // namespace qv
