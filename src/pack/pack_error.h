// Failures of the packer that end a command: a message for the user, printed
// once by the command runner with the tool's name in front.
#pragma once

#include <stdexcept>
#include <string>

namespace qv {

class PackError : public std::runtime_error {
 public:
  explicit PackError(const std::string& message) : std::runtime_error(message) {}
};

// A command line that cannot be understood; exit code 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// `text` between double quotes, for messages that name paths and entries.
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace qv
