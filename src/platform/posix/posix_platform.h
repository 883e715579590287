// The platform layer on POSIX systems.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qv {

// Turns the "\" separators of entry paths into "/" for the OS.
std::string ToNativePath(const std::string& path);

// Wildcard match of a whole name: "*" any run of bytes, "?" one byte, all
// other bytes literal and case-sensitive.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

class PosixFileSystem : public FileSystem {
 public:
  // Holds the current directory open: every output path is resolved from
  // it, so its name never matters and a link cannot lead out of it.
  PosixFileSystem();
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  // The pattern splits at its last "/" into a directory part, used as
  // typed (empty: the current directory), and a wildcard name. Matches are
  // regular files (symlinks count as their target), hidden ones included,
  // in ascending order of name bytes.
  std::optional<ArchiveMatch> FindNextArchive(const std::string& pattern,
                                              const std::optional<std::string>& after) override;
  // Archive paths are already native and are opened unchanged.
  std::unique_ptr<InputFile> OpenForReading(const std::string& path) override;
  CreatedFile CreateFile(std::string_view path, const FileIdentity& archive) override;
  bool IsDirectory(std::string_view path) override;
  void CreateDirectory(std::string_view path) override;
  std::string CurrentDirectory() override;

 private:
  // Opens `native` below the current directory without following any
  // symbolic link; -1 with errno set on failure.
  int OpenBelow(const std::string& native, int flags, unsigned mode = 0);
  // The slower way of CreateFile, for a name that is taken or a path that
  // is not there: each step decided on what is really at the name.
  CreatedFile CreateOverExisting(const std::string& native, const FileIdentity& archive);

  int current_ = -1;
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
