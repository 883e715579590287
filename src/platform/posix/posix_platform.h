// The platform layer on POSIX systems.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/console_buffer.h"
#include "platform/platform.h"
#include "platform/posix/scoped_fd.h"

namespace qv {

// The descriptor of standard output.
inline constexpr int kStandardOutput = 1;

// Sets the process up before the run: a closed pipe or a file past the
// size limit then shows as a failed write, reported like any other, rather
// than ending the process by a signal.
void PrepareProcess();

// Turns the "\" separators of entry paths into "/" for the OS.
std::string ToNativePath(std::string_view path);

// Wildcard match of a whole name: "*" any run of bytes, "?" one byte, all
// other bytes literal and case-sensitive.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

class PosixFileSystem : public FileSystem {
 public:
  // Holds the current directory open: every output path is resolved from
  // it, so its name never matters and a link cannot lead out of it.
  PosixFileSystem();
  // The same, with output paths below the existing directory `root`
  // (followed if it is a link: it is the user's choice) instead.
  explicit PosixFileSystem(const std::string& root);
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
  std::string CurrentDirectory() const override;
  CreatedFile CreateNewFile(std::string_view path) override;
  OutputNameHolder QueryOutputName(std::string_view path, const FileIdentity& archive) override;
  MoveOutcome MoveOutputFile(std::string_view from, std::string_view to, bool replace) override;
  bool RemoveOutputFile(std::string_view path) override;
  std::string LastErrorText() const override;
  bool LastFailureWasNoRoom() const override;

 private:
  // Opens `native` below the current directory without following any
  // symbolic link; -1 with errno set on failure.
  int OpenBelow(const std::string& native, int flags, unsigned mode = 0);
  // The slower way of CreateFile, for a name that is taken or a path that
  // is not there: each step decided on what is really at the name.
  CreatedFile CreateOverExisting(const std::string& native, const FileIdentity& archive);
  // The directory of `native` opened below the root (the root itself for a
  // name without "/"), with the last component; -1 with errno set when the
  // directory cannot be opened. `fresh` resolves the path again; otherwise
  // the directory held from the last call for the same directory text is
  // used. QueryOutputName always resolves afresh, so an extraction's entry
  // starts from the path as it is and its later calls (create, move,
  // remove) stay in the directory it began in, as the unpacker's one open
  // per file does, without resolving the path three times.
  int OpenParent(const std::string& native, bool fresh, std::string& name);

  ScopedFd current_;
  std::string held_path_;  // the directory text of `held_`
  ScopedFd held_;
  std::string root_text_;  // CurrentDirectory's answer for a root given
  int last_error_ = 0;
};

// Standard output as an output file, for entry data written there: a
// descriptor of its own, so that closing it leaves standard output open.
std::unique_ptr<OutputFile> StandardOutputAsFile();

// A descriptor written whole, for the unpacker's BufferedConsole
// (platform/console_buffer.h), which does the buffering.
class PosixConsoleSink : public ConsoleSink {
 public:
  explicit PosixConsoleSink(int fd) : fd_(fd) {}
  // True when the descriptor is a terminal.
  bool Interactive() const;
  // 0 or the errno of the failure (EIO for a write that stored nothing).
  unsigned long WriteAll(std::string_view text) override;

 private:
  const int fd_;
};

class PosixProcessInfo : public ProcessInfo {
 public:
  explicit PosixProcessInfo(std::string argv0) : argv0_(std::move(argv0)) {}
  std::string ModuleName() const override;
  uint32_t CodeOffset(const void* address) const override;

 private:
  std::string argv0_;
};

// The text of a failed console write for an errno value.
std::string ConsoleErrorText(unsigned long error);

}  // namespace qv
