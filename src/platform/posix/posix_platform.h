// The platform layer on POSIX systems.
#pragma once

#include <string>

#include "platform/platform.h"

namespace qv {

// Turns the "\" separators of entry paths into "/" for the OS.
std::string ToNativePath(const std::string& path);

// Wildcard match of a whole name: "*" any run of bytes, "?" one byte, all
// other bytes literal and case-sensitive.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

class PosixFileSystem : public FileSystem {
 public:
  // The pattern splits at its last "/" into a directory part, used as
  // typed (empty: the current directory), and a wildcard name. Matches are
  // regular files (symlinks count as their target), hidden ones included,
  // sorted by name bytes.
  std::vector<ArchiveMatch> FindArchives(const std::string& pattern) override;
  // Archive paths are already native and are opened unchanged.
  std::unique_ptr<InputFile> OpenForReading(const std::string& path) override;
  std::unique_ptr<OutputFile> CreateFile(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  void CreateDirectory(const std::string& path) override;
  std::string CurrentDirectory() override;
};

// Standard output with its own buffer: flushed after every write on a
// terminal, in large blocks into a pipe or file.
class PosixConsole : public Console {
 public:
  explicit PosixConsole(int fd);
  void Write(std::string_view text) override;
  void Flush() override;

 private:
  int fd_;
  bool interactive_;
  std::string buffer_;
};

class PosixProcessInfo : public ProcessInfo {
 public:
  explicit PosixProcessInfo(std::string argv0) : argv0_(std::move(argv0)) {}
  std::string ModuleName() override;
  uint32_t CodeOffset(const void* address) override;

 private:
  std::string argv0_;
};

// The text of a failed console write for an errno value.
std::string ConsoleErrorText(int error);

}  // namespace qv
