// The operating-system services the tool uses, as small interfaces so that
// the core never calls the OS itself and tests can substitute a fake.
// Paths handed to these interfaces keep "\" between components; a backend
// turns them into the OS's own form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace qv {

// A file open for reading: the archive, and for the packer also the files
// it packs.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `count` bytes; fewer only at the end of the file or on a
  // failure (Failed tells which, where the file can say).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Moves the read position to `offset` from the start of the file.
  virtual void Seek(uint64_t offset) = 0;
  // The file's length; the read position is kept.
  virtual uint64_t Size() const = 0;
  // For a reader that explains its failures (the packer's files): true
  // after a Read that failed rather than reached the end, a Seek the system
  // refused or a Size it could not tell, until the next Seek that works.
  virtual bool Failed() const { return false; }
  // The system's words for the last short Read, refused Seek or failed
  // Size ("" when the file cannot tell).
  virtual std::string ErrorText() const { return std::string(); }
  // Whether ReadAt works: it reads up to `count` bytes at `offset` without
  // touching the read position, safely from another thread while the file
  // is in use. Files that cannot say so and return 0 from ReadAt.
  virtual bool CanReadAt() const = 0;
  virtual size_t ReadAt(void* buffer, size_t count, uint64_t offset) = 0;
  // Which file this is, so that it is never taken for an output.
  virtual FileIdentity Identity() const { return {}; }
};

// An output file, created empty.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes `count` bytes and gives how many were stored (fewer on a full disk).
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // The file's length; the write position is kept.
  virtual uint64_t Size() const = 0;
  // True when Truncate can take back everything written (a regular file,
  // not a pipe or a device). A file that cannot never gets output that
  // might have to be taken back.
  virtual bool CanTruncate() const = 0;
  // Empties the file; the next write starts at its beginning again.
  virtual void Truncate() = 0;
  // The system's words for why the last write stored fewer bytes than
  // given ("" when it cannot tell).
  virtual std::string ErrorText() const { return std::string(); }
  // True when the last write stored fewer bytes because the reader of the
  // pipe it goes to has closed its end (EPIPE; ERROR_NO_DATA or
  // ERROR_BROKEN_PIPE or ERROR_PIPE_NOT_CONNECTED on Windows), as a reader
  // that has read enough does.
  virtual bool ReaderClosed() const { return false; }
};

// One archive found by the search: the name alone, and the path to open.
struct ArchiveMatch {
  std::string name;
  std::string path;
};

// Why an output file was not created.
enum class CreateRefusal {
  kNone,            // created
  kLinkInPath,      // a directory on the way is a symbolic link
  kUnsafeName,      // the system would take the name for another one or a device
  kNoDirectory,     // a directory on the way does not exist
  kOpenArchive,     // the name is the archive being read, under any name
  kReadOnly,        // an existing file without any write permission
  kNotRegularFile,  // a directory, pipe, socket or device holds the name
  kFailed,          // anything else the system refused
  kExists,          // CreateNewFile only: something already has the name
};

// What holds an output name, looked at without following a link there.
enum class OutputNameHolder {
  kNothing,         // the name is free
  kFile,            // a regular file that may be written
  kLink,            // a symbolic link (what it points to is not looked at)
  kReadOnlyFile,    // a regular file without any write permission
  kHiddenOrSystem,  // a hidden or system file (Windows), which output never replaces
  kOpenArchive,     // the archive being read, under any name
  kNotRegularFile,  // a directory, pipe, socket or device
  kLinkInPath,      // a directory on the way is a symbolic link
  kUnknown,         // the system cannot tell (a directory on the way is missing, say)
};

enum class MoveOutcome {
  kMoved,
  kExists,  // the new name is taken and was not to be replaced
  kFailed,
};

struct CreatedFile {
  std::unique_ptr<OutputFile> file;  // null unless refusal is kNone
  CreateRefusal refusal = CreateRefusal::kNone;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The first name, in ascending byte order, of a regular file that
  // `pattern` (an optional directory part and a wildcard name) matches and
  // that sorts after `after` (every match when it is absent). The directory
  // is read anew on every call, so files made or removed meanwhile count.
  virtual std::optional<ArchiveMatch> FindNextArchive(const std::string& pattern,
                                                      const std::optional<std::string>& after) = 0;
  // Opens an existing file for reading; nullptr when it cannot be opened.
  virtual std::unique_ptr<InputFile> OpenForReading(const std::string& path) = 0;

  // Output paths below are relative to the current directory as it was
  // when the run began, with "\" between components. Neither the current
  // directory's own name nor any symbolic link below it takes part in
  // resolving them.
  //
  // Creates a file for writing, or empties an existing regular file that
  // has a write permission bit and is not `archive`. A symbolic link at the
  // name itself is replaced by the new file; its target is left alone. So
  // is a file with other names (a hard link): a new file with its
  // permission bits takes the name, and the other names keep their data.
  virtual CreatedFile CreateFile(std::string_view path, const FileIdentity& archive) = 0;
  // False when the system would not keep the output name `path` as it
  // stands: it would take a component for another name or for a device.
  // Such a name is refused whole before any of its directories is made;
  // CreateFile answers kUnsafeName for it. POSIX keeps every name.
  virtual bool KeepsOutputName(std::string_view /*path*/) const { return true; }
  // True when `path` names an existing directory (not a link to one).
  virtual bool IsDirectory(std::string_view path) = 0;
  // Creates one directory; the outcome is deliberately not reported, but a
  // failure leaves its words in LastErrorText (and a success clears them),
  // for a caller that wants to say why a directory is missing.
  virtual void CreateDirectory(std::string_view path) = 0;
  // The current directory's path, without a final separator (empty when
  // the system cannot tell it). Text for the directory climb only.
  virtual std::string CurrentDirectory() const = 0;

  // For extraction that never leaves a partial file under an entry's name:
  // the data go to a new file, which is moved over the name once complete.
  // Paths are output paths as above; a failure leaves its words in
  // LastErrorText.
  //
  // Creates a file at a name nothing holds yet (kExists otherwise, a link
  // included), never through a link.
  virtual CreatedFile CreateNewFile(std::string_view path) = 0;
  // What holds `path` now.
  virtual OutputNameHolder QueryOutputName(std::string_view path, const FileIdentity& archive) = 0;
  // Gives the file at `from` the name `to` in one step, in the same
  // directory. With `replace`, a file or a link at `to` is replaced (a link
  // itself, never what it points to); without it, kExists when anything
  // holds `to`.
  virtual MoveOutcome MoveOutputFile(std::string_view from, std::string_view to,
                                     bool replace) = 0;
  // Removes the file at `path`; false when it could not.
  virtual bool RemoveOutputFile(std::string_view path) = 0;
  // The system's words for the last failure of the four calls above or of
  // CreateDirectory.
  virtual std::string LastErrorText() const = 0;
  // Whether that failure was for want of room on the disk: no free space,
  // or no free entry for a new file or directory (inodes).
  virtual bool LastFailureWasNoRoom() const = 0;
};

// Which bytes of the code page start a double-byte character. All false
// when double-byte character sets are not in use (always so on Linux).
using LeadByteTable = std::array<bool, 256>;

inline LeadByteTable NoLeadBytes() { return LeadByteTable{}; }

// Standard output. Write raises EInOutError when the output cannot be
// written; on a terminal every write is shown at once.
class Console {
 public:
  virtual ~Console() = default;
  virtual void Write(std::string_view text) = 0;
  // Pushes out anything buffered; raises EInOutError on failure.
  virtual void Flush() = 0;
};

// The process-wide facts the failure report needs.
class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  // Base name of the running executable.
  virtual std::string ModuleName() const = 0;
  // Offset of a code address from the start of the loaded program.
  virtual uint32_t CodeOffset(const void* address) const = 0;
};

// Everything the program body gets from the system it runs on.
struct Platform {
  FileSystem& fs;
  Console& console;
  ProcessInfo& process;
  LeadByteTable lead_bytes = NoLeadBytes();
};

}  // namespace qv
