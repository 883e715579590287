// The packer's platform services on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/pack_platform.h"
#include "platform/pending_archive_name.h"
#include "platform/posix/posix_pack_interrupt.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/scoped_fd.h"
#include "platform/utf8_text.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;
// The pieces of a copy that the kernel does not make itself.

std::string ErrnoText(int error) { return std::strerror(error); }

// What fs::status and fs::symlink_status found, in the platform's terms.
PathStatus StatusFrom(const fs::path& path, bool link) {
  PathStatus result;
  result.link = link;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    result.kind = PathKind::kNone;
    result.not_found = error == std::errc::no_such_file_or_directory;
    result.error = error ? error.message() : ErrnoText(ENOENT);
    if (link) {
      std::error_code link_error;
      result.link_target = fs::read_symlink(path, link_error).native();
    }
    return result;
  }
  result.kind = fs::is_directory(status)      ? PathKind::kDirectory
                : fs::is_regular_file(status) ? PathKind::kFile
                                              : PathKind::kOther;
  return result;
}

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

// A hold by flock, which belongs to the open file description: closing
// other descriptors of the archive (the packer reads it through its own)
// keeps it, and the system drops it when the process ends.
class PosixArchiveLock : public ArchiveLock {
 public:
  PosixArchiveLock(ScopedFd fd, const FileStamp& stamp) : fd_(std::move(fd)), stamp_(stamp) {}
  const FileStamp& stamp() const override { return stamp_; }

 private:
  ScopedFd fd_;
  FileStamp stamp_;
};

// The directory part of `path` with its final "/", or "".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// ---- Reading.

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A file read through stdio, whose buffer makes the archive reader's many
// small reads and seeks cheap; ReadAt names its offset (pread) and so
// leaves the stream alone, from any thread.
class StdioInputFile : public InputFile {
 public:
  explicit StdioInputFile(std::FILE* file) : file_(file), fd_(fileno(file)) {}

  size_t Read(void* buffer, size_t count) override {
    const size_t done = std::fread(buffer, 1, count, file_.get());
    if (done < count) error_ = errno;
    return done;
  }
  bool Failed() const override { return refused_ || std::ferror(file_.get()) != 0; }
  void Seek(uint64_t offset) override {
    refused_ = fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0;
    if (refused_) {
      error_ = errno;
      return;
    }
    std::clearerr(file_.get());
  }
  uint64_t Size() const override {
    struct stat st;
    if (fstat(descriptor(), &st) != 0) {
      error_ = errno;
      refused_ = true;
      return 0;
    }
    return static_cast<uint64_t>(st.st_size);
  }
  std::string ErrorText() const override { return ErrnoText(error_); }
  bool CanReadAt() const override { return true; }
  size_t ReadAt(void* buffer, size_t count, uint64_t offset) override {
    size_t done = 0;
    while (done < count) {
      const size_t want = std::min<size_t>(count - done, size_t{1} << 30);
      const ssize_t got = pread(descriptor(), static_cast<char*>(buffer) + done, want,
                                static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }
  FileIdentity Identity() const override {
    struct stat st;
    if (fstat(descriptor(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  }

  // The descriptor under the stream, for copies that name offsets of their
  // own and so leave the stream's position alone.
  int descriptor() const { return fd_; }

 private:
  std::unique_ptr<std::FILE, FileCloser> file_;
  const int fd_;  // kept, so that ReadAt never touches the stream
  mutable int error_ = 0;
  // A Seek was refused or Size failed (until the next Seek that works).
  mutable bool refused_ = false;
};

// ---- Writing the archive.

// Joins a temporary file's name to the target's directory ("" or with its
// final "/").
std::string TempPath(const std::string& directory, const PendingArchiveOptions& options) {
  return directory + options.temp_name();
}

void RemoveName(const char* path) { unlink(path); }

class PosixPendingArchive : public PendingArchive {
 public:
  // The file is made by Open.
  PosixPendingArchive(std::string directory, std::string target, PendingArchiveOptions options)
      : directory_(std::move(directory)),
        target_(std::move(target)),
        options_(std::move(options)) {}
  PosixPendingArchive(const PosixPendingArchive&) = delete;
  PosixPendingArchive& operator=(const PosixPendingArchive&) = delete;

  // Makes the file: nameless where the file system allows, else under a
  // fresh name, which an interrupt removes from the moment it exists.
  // False with errno set when no file could be made.
  bool Open() {
    // Held for the file's life, so that no other run takes it for one a
    // killed run left (see posix_pack_interrupt.h); then those are removed.
    folder_.reset(OpenLockableFolder(directory_, ""));
    if (options_.stale_name) RemoveStaleFiles(directory_, "", options_.stale_name);
    if (folder_.valid()) flock(folder_.get(), LOCK_SH);
    fd_.reset(open(directory_.empty() ? "." : directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                   0600));
    if (fd_.valid()) return true;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      const bool made = name_.Make(TempPath(directory_, options_), [this](const std::string& path) {
        fd_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        return fd_.valid();
      });
      if (made) return true;
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int descriptor() const { return fd_.get(); }

  bool WriteAt(const void* data, size_t count, uint64_t offset) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
      const ssize_t written =
          pwrite(fd_.get(), bytes + done, count - done, static_cast<off_t>(offset + done));
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      done += static_cast<size_t>(written);
    }
    return true;
  }

  CopyFailure CopyFrom(InputFile& source, uint64_t source_offset, uint64_t count,
                      uint64_t offset) override {
    auto* own = dynamic_cast<StdioInputFile*>(&source);
    if (own == nullptr) return CopyThroughReads(source, source_offset, count, offset);
    const int in = own->descriptor();
    auto from = static_cast<off_t>(source_offset);
    auto to = static_cast<off_t>(offset);
    uint64_t left = count;
    // In the kernel, without the bytes passing through this process, where
    // it will: some kernels and file systems refuse (another file system,
    // no such call, a file kind it does not take), and the rest goes the
    // ordinary way from where the refusal came.
    while (left > 0) {
      const auto piece = static_cast<size_t>(std::min<uint64_t>(left, uint64_t{1} << 30));
      const ssize_t moved = copy_file_range(in, &from, fd_.get(), &to, piece, 0);
      if (moved > 0) {
        left -= static_cast<uint64_t>(moved);
        continue;
      }
      if (moved == 0) {
        error_ = 0;
        return CopyFailure::kRead;  // the source ended early
      }
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) {
        error_ = errno;
        return CopyFailure::kWrite;
      }
      // Any other error does not say which side failed: the ordinary way
      // below meets it again on the read or the write that has it.
      break;
    }
    if (left == 0) return CopyFailure::kNone;
    // Read and written in large pieces, at offsets, the stream untouched.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(left, kCopyBufferSize)));
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      const ssize_t got = pread(in, buffer.data(), want, from);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        error_ = got < 0 ? errno : 0;
        return CopyFailure::kRead;
      }
      if (!WriteAt(buffer.data(), static_cast<size_t>(got), static_cast<uint64_t>(to))) {
        return CopyFailure::kWrite;
      }
      from += got;
      to += got;
      left -= static_cast<uint64_t>(got);
    }
    return CopyFailure::kNone;
  }

  CommitFailure Commit(uint64_t size) override {
    if (ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return Failure(CommitFailure::kWrite);
    if (fsync(fd_.get()) != 0) return Failure(CommitFailure::kWrite);
    if (name_.empty() && !GiveName()) return Failure(CommitFailure::kCreate);
    if (fd_.Close() != 0) return Failure(CommitFailure::kWrite);
    if (options_.expected_target && !TargetIs(*options_.expected_target)) return Changed();
    bool changed = false;
    if (!name_.Keep([&](const std::string& path) { return MoveIntoPlace(path, changed); })) {
      return changed ? Changed() : CommitFailure::kCreate;
    }
    return CommitFailure::kNone;
  }

  std::string ErrorText() const override { return error_ == 0 ? "" : ErrnoText(error_); }

 private:
  // A source of another kind: its own reads, in large pieces.
  CopyFailure CopyThroughReads(InputFile& source, uint64_t source_offset, uint64_t count,
                               uint64_t offset) {
    const CopyFailure failure = CopyThroughBuffer(source, source_offset, count, *this, offset);
    if (failure == CopyFailure::kRead) error_ = 0;
    return failure;
  }

  // A nameless file gets a name only now, for the moment before the rename;
  // linking by descriptor needs a privilege, by /proc it does not. The name
  // is ours, for an interrupt to remove, only once the link is made. False
  // with errno set when no name could be given.
  bool GiveName() {
    const std::string by_proc = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      const bool linked = name_.Make(TempPath(directory_, options_), [&](const std::string& path) {
        return linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ||
               linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
      });
      if (linked) return true;
      if (errno != EEXIST) return false;
    }
    return false;
  }

  CommitFailure Failure(CommitFailure step) {
    error_ = errno;
    return step;
  }

  CommitFailure Changed() {
    error_ = 0;
    return CommitFailure::kChanged;
  }

  // Whether the target is still the version of the file given.
  bool TargetIs(const FileStamp& expected) const {
    struct stat st;
    return stat(target_.c_str(), &st) == 0 && StampOf(st).SameAs(expected);
  }

  // Moves the file at `path` over the target, or where nothing is there
  // for a new archive; false with `error_` set, or with `changed` when
  // something was there after all.
  bool MoveIntoPlace(const std::string& path, bool& changed) {
    if (options_.no_replace) {
      if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
      }
      if (errno == EEXIST) {
        changed = true;
        return false;
      }
      if (errno != EINVAL && errno != ENOSYS) {
        error_ = errno;
        return false;
      }
      // A file system without the no-replace move: asked just before.
      struct stat st;
      if (lstat(target_.c_str(), &st) == 0) {
        changed = true;
        return false;
      }
    }
    if (rename(path.c_str(), target_.c_str()) == 0) return true;
    error_ = errno;
    return false;
  }

  ScopedFd folder_;               // held shared while the file is ours
  PendingName name_{RemoveName};  // empty while the file is nameless
  ScopedFd fd_;                   // closed before the name is removed
  std::string directory_;         // of the target, with its final "/", or ""
  std::string target_;
  PendingArchiveOptions options_;
  int error_ = 0;
};

int StreamDescriptor(StandardStream stream) {
  return stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}

// What opening a file through stdio gave: `file`, or the errno `error`
// when it is null.
OpenedFile OpenedThroughStdio(std::FILE* file, int error) {
  OpenedFile result;
  if (file == nullptr) {
    result.failure = OpenFailure::kFailed;
    result.not_found = error == ENOENT;
    result.error = ErrnoText(error);
  } else {
    result.file = std::make_unique<StdioInputFile>(file);
  }
  return result;
}

// ---- The files and directories.

class PosixPackFiles : public PackFiles {
 public:
  PathStatus QueryPath(const std::string& path) const override {
    std::error_code link_error;
    return StatusFrom(path, fs::is_symlink(fs::symlink_status(path, link_error)));
  }

  std::string PathFileName(const std::string& path) const override {
    return fs::path(path).filename().native();
  }

  std::string ParentDirectory(const std::string& path) const override {
    std::string directory = DirectoryOf(path);
    if (directory.size() > 1) directory.pop_back();
    return directory;
  }

  std::string PathFrom(const std::string& base, const std::string& path) const override {
    const fs::path given(path);
    if (base.empty() || !given.is_relative()) return path;
    return (fs::path(base) / given).native();
  }

  std::string FirstMissingAncestor(const std::string& path) const override {
    fs::path missing;
    std::error_code error;
    const fs::path whole(path);
    for (fs::path parent = whole.parent_path(); !parent.empty() && parent != parent.parent_path();
         parent = parent.parent_path()) {
      if (!fs::exists(parent, error)) missing = parent;
    }
    return missing.native();
  }

  FileIdentity IdentifyPath(const std::string& path) const override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  }

  std::string ListDirectory(const std::string& directory,
                            const std::function<void(const DirectoryItem&)>& visit) const override {
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::directory_entry& entry = *it;
      std::error_code link_error;
      // From the directory listing itself where it says so: no system call.
      const bool link = entry.is_symlink(link_error);
      visit({entry.path().filename().native(), entry.path().native(),
             StatusFrom(entry.path(), link)});
    }
    return error ? error.message() : "";
  }

  std::string ProbeInputFile(const std::string& path, uint64_t& size) const override {
    std::error_code error;
    const uintmax_t found = fs::file_size(path, error);
    if (error) return error.message();
    // Opened once now, so that a file that cannot be read is found with the
    // other problems rather than halfway through writing.
    const ScopedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return ErrnoText(errno);
    size = static_cast<uint64_t>(found);
    return "";
  }

  // Opened without blocking, so that a fifo swapped in after the scan cannot
  // hang the run; what is read is the descriptor judged a regular file,
  // never the path opened again.
  OpenedFile OpenInputFile(const std::string& path) const override {
    return OpenRegularFile(path);
  }

  // Opened the same way, so that a fifo in the archive's place cannot hang
  // the run either.
  OpenedFile OpenArchiveFile(const std::string& path) const override {
    return OpenRegularFile(path);
  }

  bool NamesFoldCase() const override { return false; }

 private:
  // The descriptor blocks again once it is known to be a regular file.
  static OpenedFile OpenRegularFile(const std::string& path) {
    ScopedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return OpenedThroughStdio(nullptr, errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      OpenedFile result;
      result.failure = OpenFailure::kNotRegularFile;
      return result;
    }
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd.get(), "rb");
    const int error = errno;
    if (file != nullptr) fd.release();  // the stream owns it now
    return OpenedThroughStdio(file, error);
  }
};

// ---- The archive written.

class PosixArchiveOutput : public PackArchiveOutput {
 public:
  ArchiveDestination FindArchiveDestination(const std::string& path) const override {
    ArchiveDestination result;
    // Follows the links to the file they end at, which need not exist yet.
    std::string current = path;
    bool ended = false;
    for (int hop = 0; hop < kMaxLinkHops && !ended; ++hop) {
      struct stat st;
      if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        ended = true;
        break;
      }
      std::string target(4096, '\0');
      const ssize_t length = readlink(current.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<size_t>(length) >= target.size()) {
        ended = true;
        break;
      }
      target.resize(static_cast<size_t>(length));
      current = target.front() == '/' ? target : DirectoryOf(current) + target;
    }
    if (!ended) {
      result.link_loop = true;
      return result;
    }
    result.target = current;

    const mode_t mask = umask(0);
    umask(mask);
    result.permissions = 0666 & ~mask;
    struct stat existing;
    if (stat(result.target.c_str(), &existing) == 0) {
      result.kind = S_ISDIR(existing.st_mode)   ? PathKind::kDirectory
                    : S_ISREG(existing.st_mode) ? PathKind::kFile
                                                : PathKind::kOther;
      if (result.kind == PathKind::kFile) {
        result.read_only =
            (existing.st_mode & 0222) == 0 || access(result.target.c_str(), W_OK) != 0;
      }
      result.permissions = existing.st_mode & 07777;
      result.owner = existing.st_uid;
      result.group = existing.st_gid;
    }
    return result;
  }

  LockAttempt TryLockArchive(const std::string& target) override {
    LockAttempt result;
    // Without blocking, so that a fifo put there cannot hang the run.
    ScopedFd fd(open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      result.outcome = errno == ENOENT ? LockOutcome::kMissing : LockOutcome::kFailed;
      result.error = ErrnoText(errno);
      return result;
    }
    struct stat held;
    if (fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
      result.error = ErrnoText(errno);
      return result;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      result.outcome = errno == EWOULDBLOCK || errno == EINTR ? LockOutcome::kHeld
                                                              : LockOutcome::kFailed;
      result.error = ErrnoText(errno);
      return result;
    }
    // The run that held it may have moved a new archive over the name
    // meanwhile: that one is the archive now.
    struct stat named;
    if (stat(target.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino || fstat(fd.get(), &held) != 0) {
      result.outcome = LockOutcome::kHeld;
      return result;
    }
    result.outcome = LockOutcome::kLocked;
    result.lock = std::make_unique<PosixArchiveLock>(std::move(fd), StampOf(held));
    return result;
  }

  PendingCreation CreatePendingArchive(const ArchiveDestination& destination,
                                       const PendingArchiveOptions& options) override {
    PendingCreation result;
    auto file = std::make_unique<PosixPendingArchive>(DirectoryOf(destination.target),
                                                      destination.target, options);
    if (!file->Open()) {
      result.error = ErrnoText(errno);
      return result;
    }
    fchmod(file->descriptor(), static_cast<mode_t>(destination.permissions));
    // Root may give the new file the old one's owner; others keep their own.
    if (destination.kind != PathKind::kNone) {
      (void)!fchown(file->descriptor(), static_cast<uid_t>(destination.owner),
                    static_cast<gid_t>(destination.group));
    }
    result.file = std::move(file);
    return result;
  }
};

// ---- Standard streams and the terminal.

class PosixPackConsole : public PackConsole {
 public:
  size_t Write(StandardStream stream, const char* data, size_t count) override {
    size_t done = 0;
    while (done < count) {
      const ssize_t put = write(StreamDescriptor(stream), data + done, count - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        reader_closed_[Index(stream)] = put < 0 && errno == EPIPE;
        break;
      }
      done += static_cast<size_t>(put);
    }
    return done;
  }

  bool ReaderClosed(StandardStream stream) const override { return reader_closed_[Index(stream)]; }

  bool IsInteractive(StandardStream stream) const override {
    return isatty(StreamDescriptor(stream)) == 1;
  }

  bool IsTerminal(StandardStream stream) override { return isatty(StreamDescriptor(stream)) == 1; }

  int TerminalWidth(StandardStream stream) const override {
    winsize size{};
    if (ioctl(StreamDescriptor(stream), TIOCGWINSZ, &size) == 0) return size.ws_col;
    return 0;
  }

  void RemovePendingArchiveOnInterrupt() override {
    RemovePendingFileOnSignals();
    // Past a file size limit the write fails (EFBIG) and is reported; to a
    // pipe whose reader has gone it fails (EPIPE), which ends the run
    // quietly.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
  }

 private:
  static size_t Index(StandardStream stream) { return stream == StandardStream::kOutput ? 0 : 1; }

  bool reader_closed_[2] = {false, false};
};

// ---- Extraction: the unpacker's own file system, rooted at the folder.

class PosixExtraction : public PackExtraction {
 public:
  OutputFolder OpenOutputFolder(const std::string& directory) override {
    OutputFolder result;
    const std::string folder = directory.empty() ? "." : directory;
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
      result.error = made.message();
      return result;
    }
    auto system = std::make_unique<PosixFileSystem>(folder);
    if (system->IsDirectory("")) {
      result.files = std::move(system);
    } else {
      result.error = ErrnoText(errno);
    }
    return result;
  }

  std::unique_ptr<OutputFile> StandardOutput() override {
    // A reader that goes away shows as a failed write, which is reported,
    // rather than as a signal that ends the process unreported.
    signal(SIGPIPE, SIG_IGN);
    return StandardOutputAsFile();
  }

  LeadByteTable LeadBytes() const override { return NoLeadBytes(); }

  void SetPendingOutput(const std::string& directory, std::string_view path) override {
    SetInterruptFile(directory, ToNativePath(path));
  }

  void RemoveStaleFiles(const std::string& directory, std::string_view folder,
                        const std::function<bool(std::string_view name)>& stale) override {
    qv::RemoveStaleFiles(directory, ToNativePath(folder), stale);
  }

  void HoldInterrupts(const std::function<void()>& step) override { qv::HoldInterrupts(step); }
};

}  // namespace

size_t DecodeNameCharacter(std::string_view text, uint32_t& code_point) {
  return DecodeUtf8(text, code_point);
}

std::vector<std::string> PackArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

PackPlatform SystemPackPlatform() {
  static PosixPackFiles files;
  static PosixArchiveOutput output;
  static PosixPackConsole console;
  static PosixExtraction extraction;
  return {files, output, console, extraction};
}

}  // namespace qv
