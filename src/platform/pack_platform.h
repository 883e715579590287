// The operating-system services of the companion packer, as three small
// interfaces: the files and directories it packs and the archives it reads
// (PackFiles), the archive it writes through a temporary file and moves
// into place (PackArchiveOutput), and its standard streams, the terminal
// behind them and the interrupts it must clean up after (PackConsole).
// The backends (posix/, win32/) hold system calls only; every decision and
// every sentence for the user is the packer's. The tests have a fake.
//
// Paths are the system's own, as typed on the command line; the packer
// never takes them apart itself. A failure comes back as the system's own
// words for it (for "cannot read X: <words>"), never as an exception, so
// that the packer decides what it means.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace qv {

// The unpacker's interfaces (platform/platform.h), which the packer reads
// and extract writes through; declared only, so that the backends' files
// may include this header after <windows.h>, whose macros would rename
// their methods.
class InputFile;
class OutputFile;
class FileSystem;

// ---- Paths -----------------------------------------------------------------

// What a path leads to, symbolic links followed.
enum class PathKind {
  kNone,       // nothing could be found there (PathStatus says why)
  kFile,       // a regular file
  kDirectory,  // a directory
  kOther,      // a device, pipe, socket or anything else
};

struct PathStatus {
  PathKind kind = PathKind::kNone;
  // The name itself is a symbolic link, whatever it leads to.
  bool link = false;
  // kNone only: true when the reason is that nothing is there (ENOENT,
  // ERROR_FILE_NOT_FOUND), as opposed to a refusal or any other failure.
  bool not_found = false;
  // kNone only: the system's words for why (also for not_found).
  std::string error;
  // kNone only, from a directory listing: the name has characters that the
  // code page the names are given in (`code_page`) cannot hold, so it was
  // not looked at; `error` is empty.
  bool name_outside_code_page = false;
  uint32_t code_page = 0;
  // With `name_outside_code_page`, for a directory (not a link): the
  // regular files below it, counted without the name being used, since
  // they are left out with it.
  uint64_t files_below = 0;
  // kNone with `link` only: the link's text as stored, for "a link to
  // nothing (<text> does not exist)".
  std::string link_target;
};

// One name in a directory, with what it leads to.
struct DirectoryItem {
  std::string name;  // the name alone
  std::string path;  // the directory's path joined with the name
  PathStatus status;
};

// ---- Reading ---------------------------------------------------------------

// Files are read as the unpacker's InputFile (platform/platform.h), through
// a buffer of the system's choosing (many small reads and short seeks in
// one region cost no system call each), with ReadAt for extract's helper
// thread. A short Read, refused Seek or failed Size says why through
// Failed and ErrorText: the system's words (what the system last said, even
// for a Read that merely reached the end).

// Why a file was not opened.
enum class OpenFailure {
  kNone,            // opened
  kNotRegularFile,  // a directory, pipe, device or other special file
  kFailed,          // anything else the system refused (see `error`)
};

struct OpenedFile {
  std::unique_ptr<InputFile> file;  // null unless failure is kNone
  OpenFailure failure = OpenFailure::kNone;
  // kFailed: nothing is there (ENOENT, ERROR_FILE_NOT_FOUND and the like).
  bool not_found = false;
  std::string error;  // kFailed: the system's words
};

// ---- Writing the archive ---------------------------------------------------

// Where an archive is to be written, found before anything is written.
struct ArchiveDestination {
  // The path given with symbolic links followed to the name they end at,
  // which need not exist; a relative link counts from the link's directory.
  std::string target;
  // The links loop or go on too long; nothing below is filled.
  bool link_loop = false;
  // What is at `target` (kNone: nothing, or nothing the system shows).
  PathKind kind = PathKind::kNone;
  // kFile: it has no write permission bit, or this user may not write it
  // (judged by the permission bits, so it holds for an administrator too).
  bool read_only = false;
  // For the backend: what the new file takes over from an existing one
  // (its permission bits and, where allowed, its owner).
  uint32_t permissions = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
};

// Which step of putting the finished archive in place failed.
enum class CommitFailure {
  kNone,     // the archive is in place
  kWrite,    // cutting it to size, putting it on disk or closing it
  kCreate,   // giving it a name or moving it over `target`
  kChanged,  // `target` is no longer what the options expect; nothing was moved
};

// One version of a file: which file it is, its length and when it was last
// written. Another run that replaced or wrote the file changes at least one.
struct FileStamp {
  FileIdentity identity;
  uint64_t size = 0;
  int64_t modified = 0;  // in the system's own unit and epoch
  bool SameAs(const FileStamp& other) const {
    return identity.SameAs(other.identity) && size == other.size && modified == other.modified;
  }
};

// An exclusive hold on an existing archive against other runs of the packer
// that change it. Destroying it lets go, and so does the end of the process,
// however it ends (the system drops the hold with the process).
class ArchiveLock {
 public:
  virtual ~ArchiveLock() = default;
  // The file as it was when the hold was taken.
  virtual const FileStamp& stamp() const = 0;
};

enum class LockOutcome {
  kLocked,   // the hold is ours
  kHeld,     // another process holds it; try again later
  kMissing,  // nothing is at the path
  kFailed,   // the system cannot hold this file (see `error`)
};

struct LockAttempt {
  LockOutcome outcome = LockOutcome::kFailed;
  std::unique_ptr<ArchiveLock> lock;  // kLocked only
  std::string error;                  // kFailed: the system's words
};

// Which side of a copy into the archive failed.
enum class CopyFailure {
  kNone,   // every byte was copied
  kRead,   // the source could not be read (ErrorText is "" when it ended early)
  kWrite,  // the archive could not be written
};

// The archive being written. No listing shows it while it is written where
// the system can keep a file nameless; elsewhere it has a name that
// the packer chose (PendingArchiveOptions::temp_name) beside the target.
// Destroying it before a successful Commit removes it, and an interrupt
// (see PackConsole::RemovePendingArchiveOnInterrupt) removes its name.
class PendingArchive {
 public:
  virtual ~PendingArchive() = default;
  // Writes `count` bytes at `offset`; false on failure (ErrorText says why).
  virtual bool WriteAt(const void* data, size_t count, uint64_t offset) = 0;
  // Copies `count` bytes of `source`, from its byte `source_offset`, to
  // `offset` in this file, the fastest way the system has (in the kernel
  // where it can, else in large reads and writes). The source's read
  // position is left anywhere.
  virtual CopyFailure CopyFrom(InputFile& source, uint64_t source_offset, uint64_t count,
                               uint64_t offset) = 0;
  // Cuts the file to `size` bytes, puts it on disk and moves it over the
  // destination's target in one step, so that the target is either the old
  // file or the whole new one. The file can be written no more afterwards,
  // whatever the outcome.
  virtual CommitFailure Commit(uint64_t size) = 0;
  // The system's words for the last failure.
  virtual std::string ErrorText() const = 0;
};

// How much a copy into the archive moves per read and write where the
// bytes pass through this process.
inline constexpr uint64_t kCopyBufferSize = uint64_t{8} << 20;

// Copies `count` bytes of `source`, from its byte `source_offset`, to
// `offset` in `target` with the source's own reads and the target's
// WriteAt: the way for a source the system cannot copy from by itself.
// kRead when the source cannot be read or ends early.
CopyFailure CopyThroughBuffer(InputFile& source, uint64_t source_offset, uint64_t count,
                              PendingArchive& target, uint64_t offset);

struct PendingCreation {
  std::unique_ptr<PendingArchive> file;  // null when it could not be made
  std::string error;                     // then the system's words
};

// What the packer decides about the archive it writes.
struct PendingArchiveOptions {
  // A new name for a temporary file beside the target (the name alone) at
  // each call; called again while a name is taken.
  std::function<std::string()> temp_name;
  // An existing read-only target may be replaced (a system that refuses to
  // move a file over a read-only one is made to, and the new file is
  // read-only again).
  bool replace_read_only = false;
  // The target must still be this version of the file when the archive is
  // moved over it, checked just before the move; else kChanged.
  std::optional<FileStamp> expected_target;
  // Nothing may be at the target when the archive takes its name (the move
  // itself refuses to replace anything); else kChanged.
  bool no_replace = false;
  // Names of temporary files that runs killed outright left beside the
  // target: removed before the file is made, as RemoveStaleFiles does.
  std::function<bool(std::string_view name)> stale_name;
};

// ---- The interfaces ----------------------------------------------------------

// The files and directories the packer packs, and the archives it reads.
class PackFiles {
 public:
  virtual ~PackFiles() = default;

  // What `path` is. Never fails: a failure is a kNone with its reason.
  virtual PathStatus QueryPath(const std::string& path) const = 0;

  // The last component of `path`: "" for a root or a path that ends with a
  // separator, "." and ".." as they are.
  virtual std::string PathFileName(const std::string& path) const = 0;

  // The directory part of `path` without its final separator (a root kept
  // whole), or "" when it has none.
  virtual std::string ParentDirectory(const std::string& path) const = 0;

  // `path` taken from directory `base` when it is relative (a separator put
  // between them when `base` does not end with one); `path` itself when it
  // is absolute or `base` is empty. On Windows every separator of the
  // result is "\", as its users write and read paths.
  virtual std::string PathFrom(const std::string& base, const std::string& path) const = 0;

  // The shortest ancestor directory of `path` that does not exist, or ""
  // when every ancestor does (a root always does). The path's last
  // component itself is not looked at.
  virtual std::string FirstMissingAncestor(const std::string& path) const = 0;

  // Which file `path` leads to (links followed); `known` is false when it
  // cannot be asked. Two paths with the same known identity are one file,
  // whatever links, hard links or spellings lead to it.
  virtual FileIdentity IdentifyPath(const std::string& path) const = 0;

  // Calls `visit` for every name in `directory` except "." and "..", in the
  // order the system gives them, hidden names included. `visit` may list
  // other directories itself. Gives "" after the last name, or the system's
  // words for a failure to open or go on reading the directory; the names
  // visited before a failure stay visited. Where names are bytes of a code
  // page (Windows), a name the code page cannot hold exactly comes as kNone
  // with `name_outside_code_page`, and with "<U+XXXX>" (UnheldCharacterText)
  // for each character it lacks.
  virtual std::string ListDirectory(
      const std::string& directory, const std::function<void(const DirectoryItem&)>& visit) const = 0;

  // Finds the size of the file at `path` and makes sure it can be opened
  // for reading, without waiting for a writer should it be a pipe. Gives ""
  // and sets `size`, or the system's words for the failure.
  virtual std::string ProbeInputFile(const std::string& path, uint64_t& size) const = 0;

  // Opens an input file to pack: never waits on a pipe or device put in its
  // place, and refuses anything but a regular file, judged on what was
  // opened (kNotRegularFile).
  virtual OpenedFile OpenInputFile(const std::string& path) const = 0;

  // Opens an archive to read (list, verify, update, diff, extract): never
  // waits on a pipe or device in its place, and refuses anything but a
  // regular file. It can be read at any place (CanReadAt) and knows its
  // Identity, which extract's output is checked against.
  virtual OpenedFile OpenArchiveFile(const std::string& path) const = 0;

  // True when names that differ only in ASCII letter case lead to one file
  // (Windows), false when they are different names (POSIX).
  virtual bool NamesFoldCase() const = 0;
};

// The archive the packer writes: where it goes, and the temporary file
// that becomes it.
class PackArchiveOutput {
 public:
  virtual ~PackArchiveOutput() = default;

  // Where an archive at `path` is to be written; nothing is changed.
  virtual ArchiveDestination FindArchiveDestination(const std::string& path) const = 0;

  // Tries once, without waiting, to take the exclusive hold on the existing
  // file at `target` (links already followed, as FindArchiveDestination
  // gives it). kLocked only when the name still leads to the file held once
  // the hold is taken, so a run that waited for a file that was replaced
  // meanwhile is told to try again (kHeld) and then holds the new one.
  virtual LockAttempt TryLockArchive(const std::string& target) = 0;

  // Makes the file that becomes the archive at `destination.target`, with
  // the permissions of the file it replaces (or the defaults for a new
  // file, such as the umask leaves them).
  virtual PendingCreation CreatePendingArchive(const ArchiveDestination& destination,
                                               const PendingArchiveOptions& options) = 0;
};

// The folder extract writes into, or why it is not to be had.
struct OutputFolder {
  std::unique_ptr<FileSystem> files;  // null when it cannot be made or opened
  // Something other than a folder is at the name (where the system has no
  // words of its own for that; else they are in `error`).
  bool not_a_folder = false;
  std::string error;  // the system's words
};

// What extract writes through: the unpacker's own file system interfaces
// (its output paths with their refusals), so that extract keeps the
// unpacker's rules from the same code. The archive is read as any other
// (PackFiles::OpenArchiveFile).
class PackExtraction {
 public:
  virtual ~PackExtraction() = default;

  // The folder `directory` ("" for the current one), made with its missing
  // parents; output paths of the answer are relative to it.
  virtual OutputFolder OpenOutputFolder(const std::string& directory) = 0;

  // Standard output for entry data, bytes unchanged; null when it cannot
  // be had. Nothing else may be written to standard output meanwhile.
  virtual std::unique_ptr<OutputFile> StandardOutput() = 0;

  // The lead bytes of the code page output names are in (a LeadByteTable).
  virtual std::array<bool, 256> LeadBytes() const = 0;

  // Makes an interrupt remove the output file `path` of the folder
  // `directory` (as given to OpenOutputFolder), as for the archive's
  // temporary file; "" for none. Called only within HoldInterrupts, before
  // the file is made (and with "" again in the same step should it not be
  // made): from then on until it is "" again, no other run's
  // RemoveStaleFiles removes it.
  virtual void SetPendingOutput(const std::string& directory, std::string_view path) = 0;

  // Removes the regular files of `folder` (an output path's folder part,
  // "" for the folder itself) of `directory` whose names `stale` accepts,
  // unless another run that is alive may be using them: what runs killed
  // outright left behind. Failures are let be.
  virtual void RemoveStaleFiles(const std::string& directory, std::string_view folder,
                                const std::function<bool(std::string_view name)>& stale) = 0;

  // Runs `step` as one moment for an interrupt, which takes effect once it
  // is done: a file made, moved or removed in `step` and SetPendingOutput
  // then change together. Nothing in `step` may wait for long.
  virtual void HoldInterrupts(const std::function<void()>& step) = 0;
};

enum class StandardStream { kOutput, kError };

// The standard streams, the terminal behind them, and interrupts.
class PackConsole {
 public:
  virtual ~PackConsole() = default;

  // Writes all `count` bytes to the stream at once, unbuffered (the packer
  // buffers standard output itself), and gives how many were taken (fewer
  // on failure). On Windows, text for a console goes as characters.
  virtual size_t Write(StandardStream stream, const char* data, size_t count) = 0;

  // True when the last Write to the stream that took fewer bytes failed
  // because the reader of the pipe it goes to has closed its end (EPIPE;
  // ERROR_NO_DATA, ERROR_BROKEN_PIPE or ERROR_PIPE_NOT_CONNECTED on
  // Windows), as `list | head` does, rather than for any other reason.
  virtual bool ReaderClosed(StandardStream stream) const = 0;

  // True when the stream goes to a terminal or console, which standard
  // output is pushed out to by lines. Unlike IsTerminal, a plain question:
  // nothing is switched on.
  virtual bool IsInteractive(StandardStream stream) const = 0;

  // True when the stream goes to a terminal: on Windows, a console that
  // takes the terminal's control sequences (switched on where they are not
  // yet, which is why this is no const query).
  virtual bool IsTerminal(StandardStream stream) = 0;

  // The width of the terminal the stream goes to, in columns; 0 when it
  // cannot be asked.
  virtual int TerminalWidth(StandardStream stream) const = 0;

  // Makes an interrupt from the user or the system (Ctrl+C, a terminating
  // signal, the terminal closing) remove the named temporary file of the
  // archive being written before the process ends as it otherwise would.
  // The work done on the interrupt is safe to do at any moment. Also makes
  // a write past a file size limit fail as a write, rather than end the
  // process by a signal, and so does a write to a pipe whose reader has
  // closed its end (see ReaderClosed).
  virtual void RemovePendingArchiveOnInterrupt() = 0;
};

// Everything the packer gets from the system it runs on.
struct PackPlatform {
  PackFiles& files;
  PackArchiveOutput& output;
  PackConsole& console;
  PackExtraction& extraction;
};

// The backend of the system the program is built for.
PackPlatform SystemPackPlatform();

// The character that `text` starts with in the encoding of the system's
// names (UTF-8 on POSIX; on Windows the ANSI code page, single or double
// bytes): its length in bytes, with its code point in `code_point`; 0 when
// the bytes there are not a character of that encoding.
size_t DecodeNameCharacter(std::string_view text, uint32_t& code_point);

// The program's arguments after its name. On POSIX, `argv` as the system
// hands it over. On Windows, the words of the command line split by the
// rule the unpacker uses (blanks separate, double quotes group and are
// dropped, "\" is an ordinary byte, so "C:\My Mods\" ends in "\"): both
// programs of the download read a line the same way.
std::vector<std::string> PackArguments(int argc, char** argv);

}  // namespace qv
