// The platform layer on Windows, over the ANSI ("A") Win32 calls. The
// header stays free of <windows.h>, whose CreateFile and CreateDirectory
// macros would rename the interface's methods.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_buffer.h"
#include "platform/platform.h"
#include "platform/win32/win32_names.h"

namespace qv {

// The lead bytes of the ANSI code page when double-byte character sets are
// enabled; none otherwise.
Win32LeadBytes AnsiLeadBytes();

// The program's parameters: the words of GetCommandLineA after its name.
std::vector<std::string> CommandLineParameters();

class Win32FileSystem : public FileSystem {
 public:
  explicit Win32FileSystem(const Win32LeadBytes& lead);
  // The same, with output paths below the existing folder `root` (the
  // user's choice, links and all) instead of the current directory.
  Win32FileSystem(const Win32LeadBytes& lead, const std::string& root);
  ~Win32FileSystem() override;
  Win32FileSystem(const Win32FileSystem&) = delete;
  Win32FileSystem& operator=(const Win32FileSystem&) = delete;

  // The search's own order and wildcard rules (FindFirstFileA): each call
  // runs the search again and gives the first file after `after` in that
  // order that was not given before in this run.
  std::optional<ArchiveMatch> FindNextArchive(const std::string& pattern,
                                              const std::optional<std::string>& after) override;
  std::unique_ptr<InputFile> OpenForReading(const std::string& path) override;
  CreatedFile CreateFile(std::string_view path, const FileIdentity& archive) override;
  // Trailing dots and blanks, device names in any component, the bytes
  // Win32 gives a meaning of their own, and bytes the ANSI code page has no
  // character for. A path too long for the A calls is kept here: its
  // creation fails.
  bool KeepsOutputName(std::string_view path) const override;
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
  enum class Walk { kOk, kLink, kMissing, kNotDirectory, kFailed };
  // Opens the directories named by the first `count` of `components`, each
  // checked not to be a link and held open without delete sharing, so that
  // none of them can be renamed, removed or replaced by a link while the
  // path through them is used. The chain of the previous call is reused as
  // far as it goes.
  Walk HoldDirectories(const std::vector<std::string>& components, size_t count);
  // The components of an output path, or nullopt when Win32 would take one
  // of them for something else.
  std::optional<std::vector<std::string>> Components(std::string_view path) const;
  void ReleaseFrom(size_t depth);
  // An output path as the system takes it: the root in front.
  std::string Native(const std::string& relative) const { return root_ + relative; }
  bool TooLongBelowRoot(std::string_view path) const;
  // The components of `path` with its directories held, or nullopt with
  // `walk` (or kFailed for a name Win32 would change) saying why not.
  std::optional<std::vector<std::string>> HoldParents(std::string_view path, Walk& walk);

  Win32LeadBytes lead_;
  std::string root_;  // "" or the root folder with a final "\"
  unsigned long last_error_ = 0;
  // Defined where the handle type is known.
  struct Held;
  std::vector<Held> chain_;
  std::set<std::string> delivered_;
};

// The handle of the process's standard output.
void* StandardOutputHandle();

// Standard output as an output file, for entry data written there: a
// handle of its own, so that closing it leaves standard output open.
std::unique_ptr<OutputFile> StandardOutputAsFile();

// A handle written whole through WriteFile, bytes unchanged, for the
// unpacker's BufferedConsole (platform/console_buffer.h), which does the
// buffering.
class Win32ConsoleSink : public ConsoleSink {
 public:
  explicit Win32ConsoleSink(void* handle) : handle_(handle) {}
  // True when the handle is a character device (a console).
  bool Interactive() const;
  // 0 or the system's error code (101, a full disk, for a write that
  // stored nothing without one).
  unsigned long WriteAll(std::string_view text) override;

 private:
  void* const handle_;
};

class Win32ProcessInfo : public ProcessInfo {
 public:
  std::string ModuleName() const override;
  uint32_t CodeOffset(const void* address) const override;
};

// The text of a failed console write for a system error code.
std::string Win32ConsoleErrorText(unsigned long error);

}  // namespace qv
