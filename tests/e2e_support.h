// Helpers for tests that run the built program: a scratch directory per
// test, the program started (child_process.h) directly or through Wine,
// and small file-tree utilities.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace qv::testing {

namespace e2e_fs = std::filesystem;

// The program under test and how it is started. By default the Linux build
// (QV_BINARY) runs directly; with QV_TEST_WINE naming Wine and
// QV_TEST_PROGRAM the Windows build's .exe, the same tests run that program
// under Wine instead. Where Windows answers differently by nature, a test
// asks UnderWine() and says why.
inline bool UnderWine() {
  static const bool wine = std::getenv("QV_TEST_WINE") != nullptr &&
                           std::getenv("QV_TEST_PROGRAM") != nullptr;
  return wine;
}

// The argument vector that starts `binary` with `parameters`: the program
// under test goes through Wine when the runner says so.
inline std::vector<std::string> ProgramCommand(const std::string& binary,
                                               const std::vector<std::string>& parameters) {
  std::vector<std::string> command;
  if (UnderWine() && binary == QV_BINARY) {
    command = {std::getenv("QV_TEST_WINE"), std::getenv("QV_TEST_PROGRAM")};
  } else {
    command = {binary};
  }
  command.insert(command.end(), parameters.begin(), parameters.end());
  return command;
}

// A path as the program under test takes it: unchanged on Linux; on Windows
// with "\" between components, and an absolute path on Wine's drive Z:.
inline std::string ProgramPath(const std::string& path) {
  if (!UnderWine()) return path;
  std::string windows = path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return !path.empty() && path[0] == '/' ? "Z:" + windows : windows;
}

// The name the failure report gives the program.
inline std::string ModuleName() { return UnderWine() ? "quenvadrix.exe" : "quenvadrix"; }

inline const std::string kBanner =
    "Drevinkolath (aka Halvintorrack) resource unpacker v1.0.0     (c) qv-team26\r\n\r\n";

// A status line for a name short enough to be shown whole.
inline std::string StatusLine(const std::string& name, const std::string& word) {
  return name + std::string(name.size() < 72 ? 72 - name.size() : 1, ' ') + word + "\r\n";
}

// The failure report as it follows a status line or other output.
inline std::string Report(const std::string& kind, const std::string& message) {
  return "Exception " + kind + " in module " + ModuleName() + " at XXXXXXXX.\n" + message +
         ".\r\n";
}

// Replaces the report's code address by XXXXXXXX once it is known to be
// eight upper-case hex digits.
inline std::string MaskAddress(const std::string& output) {
  static const std::regex address(" at [0-9A-F]{8}\\.\n");
  return std::regex_replace(output, address, " at XXXXXXXX.\n");
}

inline void WriteFile(const e2e_fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::string ReadFile(const e2e_fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Everything below `root` (relative path to contents; directories map to
// "<dir>"), optionally leaving out one subtree.
inline std::map<std::string, std::string> Snapshot(const e2e_fs::path& root,
                                                   const e2e_fs::path& skip = {}) {
  std::map<std::string, std::string> tree;
  for (auto it = e2e_fs::recursive_directory_iterator(root);
       it != e2e_fs::recursive_directory_iterator(); ++it) {
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string relative = e2e_fs::relative(it->path(), root).string();
    tree[relative] = it->is_directory() ? "<dir>" : ReadFile(it->path());
  }
  return tree;
}

struct Result {
  int exit_code;  // or kKilledBySignal, kTimedOut
  std::string output;
  std::string errors;
};

// The limits a program under test runs with: `limits`, and on Linux the
// openat2 refusal the test's environment asks for (child_limits.h).
inline ChildLimits ProgramLimits(ChildLimits limits) {
  if (!UnderWine() && limits.refuse_openat2 == 0) {
    limits.refuse_openat2 = Openat2RefusalFromEnvironment();
  }
  return limits;
}

// Starts `binary` (through Wine when the runner says so) in `directory`
// with stdout on `stdout_fd` and stderr on `stderr_fd`.
inline pid_t Spawn(const std::string& binary, const std::vector<std::string>& parameters,
                   const e2e_fs::path& directory, int stdout_fd, int stderr_fd,
                   const std::vector<std::string>& environment = {}) {
  return StartChild(ProgramCommand(binary, parameters), directory, stdout_fd, stderr_fd,
                    environment, ProgramLimits({}));
}

// A scratch directory per test: root_ holds the files the test arranges,
// work_ is the program's current directory.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parameterised tests have a "/" in their names.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root_ = e2e_fs::temp_directory_path() / ("qv_" + std::to_string(getpid()) + "_" + name);
    e2e_fs::remove_all(root_);
    work_ = root_ / "work";
    e2e_fs::create_directories(work_);
  }
  void TearDown() override { e2e_fs::remove_all(root_); }

  // Runs `binary` (the program unless given) in work_ with stdout and stderr
  // captured in files, or stdout on `stdout_fd` when it is not -1.
  Result Run(const std::vector<std::string>& parameters, int stdout_fd = -1,
             const std::string& binary = QV_BINARY,
             const std::vector<std::string>& environment = {},
             const ChildLimits& limits = {}) {
    ChildResult child = RunChild(ProgramCommand(binary, parameters), work_, environment,
                                 stdout_fd, kChildTimeLimit, ProgramLimits(limits));
    return {child.exit_code, std::move(child.out), std::move(child.err)};
  }

  e2e_fs::path root_;
  e2e_fs::path work_;
};

}  // namespace qv::testing
