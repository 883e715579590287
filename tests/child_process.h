// Running another program from a test: in a chosen directory, with its
// standard streams on chosen descriptors (standard input empty), with
// settings added to its environment, and with a time limit. A child still
// running at the limit is killed and the test fails there, so that a hang
// costs one test, not the whole suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_limits.h"

extern char** environ;

namespace qv::testing {

// Exit codes of WaitExit that no program gives.
constexpr int kKilledBySignal = -1;
constexpr int kTimedOut = -2;

// Long enough for the slowest run in the suites (a sanitizer build or Wine
// on a busy machine); a run that takes longer has hung.
constexpr std::chrono::milliseconds kChildTimeLimit = std::chrono::seconds(120);

// Starts `command` (argv[0] a path) in `directory` with stdout on
// `stdout_fd`, stderr on `stderr_fd` and stdin on /dev/null; `environment`
// entries (NAME=value) are added to this process's own. Everything the
// child needs is built before the fork: after it, the child only moves
// descriptors, takes on `limits` (child_limits.h) and executes. Exit code
// 126 means the limits could not be set.
inline pid_t StartChild(const std::vector<std::string>& command,
                        const std::filesystem::path& directory, int stdout_fd, int stderr_fd,
                        const std::vector<std::string>& environment = {},
                        const ChildLimits& limits = {}) {
  const PreparedLimits prepared = PrepareChildLimits(limits);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** setting = environ; *setting != nullptr; ++setting) {
    const std::string_view text(*setting);
    const std::string_view name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& added : environment) {
      replaced = replaced || added.compare(0, name.size(), name) == 0;
    }
    if (!replaced) envp.push_back(*setting);
  }
  for (const std::string& added : environment) envp.push_back(const_cast<char*>(added.c_str()));
  envp.push_back(nullptr);
  const std::string where = directory.native();
  const int empty_input = open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(where.c_str()) != 0 || empty_input < 0 || dup2(empty_input, 0) < 0 ||
        dup2(stdout_fd, 1) < 0 || dup2(stderr_fd, 2) < 0) {
      _exit(127);
    }
    if (!ApplyChildLimits(prepared)) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (empty_input >= 0) close(empty_input);
  EXPECT_GT(pid, 0) << "fork failed";
  return pid;
}

// Waits for `pid` and gives its exit code, kKilledBySignal when a signal
// ended it, or kTimedOut when it was still running after `limit`: then it
// has been killed and the test has failed.
inline int WaitExit(pid_t pid, std::chrono::milliseconds limit = kChildTimeLimit) {
  if (pid <= 0) return kKilledBySignal;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // A descriptor that becomes readable when the child ends: the wait takes
  // no longer than the child. Without one (an old kernel), a short poll.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  while (waitpid(pid, &status, WNOHANG) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      if (ended >= 0) close(ended);
      ADD_FAILURE() << "a child process was still running after " << limit.count()
                    << " ms and has been killed";
      return kTimedOut;
    }
    if (ended >= 0) {
      pollfd child{ended, POLLIN, 0};
      poll(&child, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (ended >= 0) close(ended);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kKilledBySignal;
}

struct ChildResult {
  int exit_code = kKilledBySignal;
  std::string out;
  std::string err;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Runs `command` in `directory` to its end and gives its exit code and what
// it wrote on stdout and stderr (kept in files beside `directory` while it
// runs). With `stdout_fd` other than -1, stdout goes there instead.
inline ChildResult RunChild(const std::vector<std::string>& command,
                            const std::filesystem::path& directory,
                            const std::vector<std::string>& environment = {},
                            int stdout_fd = -1,
                            std::chrono::milliseconds limit = kChildTimeLimit,
                            const ChildLimits& limits = {}) {
  const std::filesystem::path base = directory.parent_path() /
      (directory.filename().native() + ".child" + std::to_string(getpid()));
  const std::filesystem::path out_path = base.native() + "-stdout";
  const std::filesystem::path err_path = base.native() + "-stderr";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ChildResult result;
  if (out < 0 || err < 0) {
    ADD_FAILURE() << "cannot create " << base << "-stdout/-stderr";
  } else {
    const pid_t pid =
        StartChild(command, directory, stdout_fd == -1 ? out : stdout_fd, err, environment,
                   limits);
    result.exit_code = WaitExit(pid, limit);
    if (stdout_fd == -1) result.out = ReadWholeFile(out_path);
    result.err = ReadWholeFile(err_path);
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  std::error_code ignored;
  std::filesystem::remove(out_path, ignored);
  std::filesystem::remove(err_path, ignored);
  return result;
}

}  // namespace qv::testing
