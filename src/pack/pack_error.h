// Failures of the packer that end a command: a message for the user, printed
// once by the command runner with the tool's name in front.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "pack/display_text.h"

namespace qv {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // failed, or the archive is damaged
inline constexpr int kExitUsage = 2;    // or the command could not do its job at all
// diff: 0 the same files, 1 they differ, 2 the archives could not be compared.
inline constexpr int kExitDiffError = 2;

class PackError : public std::runtime_error {
 public:
  // `exit_code`: what the run ends with when nothing else decides (1, or 2
  // for a machine that stops any further writing, such as a file size
  // limit).
  explicit PackError(const std::string& message, int exit_code = kExitFailure)
      : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// A command line that cannot be understood; exit code 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// `text` between double quotes, escaped for the terminal, for messages that
// name paths and entries.
inline std::string Quoted(std::string_view text) {
  std::string quoted = ShownText(text);
  quoted.insert(quoted.begin(), '"');
  quoted.push_back('"');
  return quoted;
}

}  // namespace qv
