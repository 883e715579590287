// The packer's backend on Windows, over the ANSI ("A") Win32 calls: paths
// are in the ANSI code page, as the command line gives them, and so are the
// names the packer writes into archives. One file a job:
//   win32_pack_path_text.cc  path text: roots, separators, the last component
//   win32_pack_code_page.cc  the ANSI code page and UTF-16, the system's words
//   win32_pack_path_status.cc  what a path leads to, links and their text
//   win32_pack_files.cc      the PackFiles calls: queries, listing, reading
//   win32_pack_output.cc     the archive's temporary file, its move, interrupts
//   win32_pack_console.cc    standard streams and the console
//   win32_pack_platform.cc   the three put together
// Only the backend's own files include this header.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/pack_platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_names.h"

namespace qv {

// One system call moves at most this much, so that counts fit a DWORD.
inline constexpr DWORD kMaxTransfer = 1u << 30;
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reads or writes (`call`: ReadFile or WriteFile) `count` bytes at `offset`
// in pieces a DWORD can count. Gives how many bytes moved: fewer when a
// call fails (`error` is then its GetLastError) or moves nothing (`error`
// is then 0).
template <typename Byte, typename Call>
size_t TransferAt(HANDLE handle, Byte* bytes, size_t count, uint64_t offset, Call call,
                  DWORD& error) {
  size_t done = 0;
  error = 0;
  while (done < count) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, kMaxTransfer));
    OVERLAPPED at = OverlappedAt(offset + done);
    DWORD moved = 0;
    if (!call(handle, bytes + done, want, &moved, &at)) {
      error = GetLastError();
      break;
    }
    if (moved == 0) break;
    done += moved;
  }
  return done;
}

// ---- Path text. "\" and "/" both separate; a "\" that is the second byte
// of a double-byte character does not.

// The lead bytes of the ANSI code page, read once.
const Win32LeadBytes& PackLeadBytes();

bool IsSeparatorAt(std::string_view path, size_t index);

// The length of the root at the start of `path`: "C:\", "C:",
// "\\server\share\", "\" or "" for a relative path.
size_t RootLength(std::string_view path);

// The index just past the last separator (or the root), 0 when there is none.
size_t FileNameStart(std::string_view path);

// `directory` and `name` with a "\" between them where one is needed.
std::string Joined(const std::string& directory, const std::string& name);

// `path` with "\" for every "/" separator: the same path to Win32, and the
// way its users write and read one.
std::string WithBackslashes(std::string path);

// The directory part of `path` with its final separator, or "".
std::string DirectoryWithSeparator(const std::string& path);

// Deletes the files of `folder` ("" or with its final separator) whose
// names `stale` accepts and that no process has open: each is opened
// without sharing, which fails while another handle is open (the packer's
// own temporary files are open while they are in use), and goes when it is
// closed.
void RemoveStaleFilesIn(const std::string& folder,
                        const std::function<bool(std::string_view name)>& stale);

// The directory part of `path` without its final separator (a root kept
// whole), or "".
std::string DirectoryWithoutSeparator(const std::string& path);

// ---- The code page, and the system's words.

std::wstring ToWide(std::string_view text);

// `wide` in the ANSI code page, look-alike characters never used; `exact`
// says whether the text turns back into `wide`. Characters the code page
// lacks become "?", so that the name can still be shown.
std::string ToAnsi(const std::wstring& wide, bool& exact);

// `wide` as ToAnsi gives it, but with each character the code page lacks
// as UnheldCharacterText ("<U+XXXX>"), so that a name that cannot be
// opened still tells which file it is. Only for showing, never for a path
// to open.
std::string ToAnsiShown(const std::wstring& wide, bool& exact);

// The system's words for an error code, without the final full stop and
// line end that Windows puts after them.
std::string SystemWords(DWORD error);

bool IsNotFound(DWORD error);

// ---- What is at a path.

// Opens `path` for its attributes alone, links followed.
HANDLE OpenFollowing(const std::string& path);

// A kNone status for `error`.
PathStatus NoneStatus(DWORD error, bool link);

// What a file opened on `handle` is, from its attributes and its type.
PathKind KindOf(HANDLE handle, DWORD attributes);

// What `path` leads to, links followed. `link` is whether the name itself
// is a reparse point (a symbolic link or a junction).
PathStatus StatusOf(const std::string& path, bool link);

// The path that a link at `path` ends at, as the system names it; "" when
// it cannot be found (`error` says why).
std::string FinalPath(const std::string& path, DWORD& error);

// The text stored in the link at `path` (its print name, or else its
// substitute name), in the ANSI code page; "" when it cannot be read.
std::string LinkText(const std::string& path);

// ---- The three interfaces.

class Win32PackFiles : public PackFiles {
 public:
  PathStatus QueryPath(const std::string& path) const override;
  std::string PathFileName(const std::string& path) const override;
  std::string ParentDirectory(const std::string& path) const override;
  std::string PathFrom(const std::string& base, const std::string& path) const override;
  std::string FirstMissingAncestor(const std::string& path) const override;
  FileIdentity IdentifyPath(const std::string& path) const override;
  // Directories alone are listed with the wide calls: see the file.
  std::string ListDirectory(const std::string& directory,
                            const std::function<void(const DirectoryItem&)>& visit) const override;
  std::string ProbeInputFile(const std::string& path, uint64_t& size) const override;
  OpenedFile OpenInputFile(const std::string& path) const override;
  OpenedFile OpenArchiveFile(const std::string& path) const override;
  bool NamesFoldCase() const override;
};

class Win32ArchiveOutput : public PackArchiveOutput {
 public:
  ArchiveDestination FindArchiveDestination(const std::string& path) const override;
  LockAttempt TryLockArchive(const std::string& target) override;
  PendingCreation CreatePendingArchive(const ArchiveDestination& destination,
                                       const PendingArchiveOptions& options) override;
};

class Win32PackConsole : public PackConsole {
 public:
  size_t Write(StandardStream stream, const char* data, size_t count) override;
  bool ReaderClosed(StandardStream stream) const override;
  bool IsInteractive(StandardStream stream) const override;
  bool IsTerminal(StandardStream stream) override;
  int TerminalWidth(StandardStream stream) const override;
  void RemovePendingArchiveOnInterrupt() override;

 private:
  bool reader_closed_[2] = {false, false};  // of the last Write to each stream
};

}  // namespace qv
