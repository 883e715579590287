// Failures of the packer that end a command: a message for the user, printed
// once by the command runner with the tool's name in front.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "pack/display_text.h"

namespace qv {

// One table for every command: 0 when everything asked was done; 1 when the
// run went on but something failed or was left out (a damaged entry, an
// existing file kept, a PATTERN that selected nothing, a file left out under
// --skip-bad); 2 when the run could not do its job (a usage error; an archive
// missing, unreadable, not an archive or without a whole directory; a full
// disk; a closed output). A run over several archives ends with the worst.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// diff: 0 the same files, 1 they differ, 2 the archives could not be compared.
inline constexpr int kExitDiffError = 2;

class PackError : public std::runtime_error {
 public:
  // `exit_code`: what the run ends with when nothing else decides; a
  // failure that ends a command means it could not do its job.
  explicit PackError(const std::string& message, int exit_code = kExitUsage)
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
