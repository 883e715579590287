// The packer's platform services on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/pack_platform.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;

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

// ---- The temporary file of the archive, for the interrupt handler.

// A fixed buffer because only async-signal-safe work may be done there.
char g_interrupt_path[4096];

void RemoveAndReraise(int signal_number) {
  if (g_interrupt_path[0] != '\0') unlink(g_interrupt_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The first byte is set last, so a signal arriving midway sees either no
// path or the whole one.
void SetInterruptPath(const std::string& path) {
  g_interrupt_path[0] = '\0';
  if (path.empty() || path.size() >= sizeof(g_interrupt_path)) return;
  std::memcpy(g_interrupt_path + 1, path.c_str() + 1, path.size());
  g_interrupt_path[0] = path[0];
}

// The directory part of `path` with its final "/", or "".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// ---- Reading.

// A file read through stdio, whose buffer makes the archive reader's many
// small reads and seeks cheap.
class StdioReadableFile : public ReadableFile {
 public:
  explicit StdioReadableFile(std::FILE* file) : file_(file) {}
  ~StdioReadableFile() override { std::fclose(file_); }
  StdioReadableFile(const StdioReadableFile&) = delete;
  StdioReadableFile& operator=(const StdioReadableFile&) = delete;

  size_t Read(void* buffer, size_t count) override {
    const size_t done = std::fread(buffer, 1, count, file_);
    if (done < count) error_ = errno;
    return done;
  }
  bool Failed() override { return std::ferror(file_) != 0; }
  bool Seek(uint64_t offset) override {
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
      error_ = errno;
      return false;
    }
    std::clearerr(file_);
    return true;
  }
  bool Size(uint64_t& size) override {
    if (fseeko(file_, 0, SEEK_END) != 0) {
      error_ = errno;
      return false;
    }
    size = static_cast<uint64_t>(ftello(file_));
    return Seek(0);
  }
  std::string ErrorText() override { return ErrnoText(error_); }

 private:
  std::FILE* file_;
  int error_ = 0;
};

// ---- Writing the archive.

class PosixPendingArchive : public PendingArchive {
 public:
  PosixPendingArchive(int fd, std::string temp_path, std::string directory,
                      std::string target, std::string_view prefix)
      : fd_(fd),
        temp_path_(std::move(temp_path)),
        directory_(std::move(directory)),
        target_(std::move(target)),
        prefix_(prefix) {}
  ~PosixPendingArchive() override {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
    SetInterruptPath("");
  }
  PosixPendingArchive(const PosixPendingArchive&) = delete;
  PosixPendingArchive& operator=(const PosixPendingArchive&) = delete;

  bool WriteAt(const void* data, size_t count, uint64_t offset) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
      const ssize_t written =
          pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      done += static_cast<size_t>(written);
    }
    return true;
  }

  CommitFailure Commit(uint64_t size) override {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return Failure(CommitFailure::kWrite);
    if (fsync(fd_) != 0) return Failure(CommitFailure::kWrite);
    if (temp_path_.empty()) {
      // A nameless file gets a name only now, for the moment before the
      // rename; linking by descriptor needs a privilege, by /proc it does not.
      const std::string by_proc = "/proc/self/fd/" + std::to_string(fd_);
      for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path_ = NewTempName(directory_, prefix_);
        SetInterruptPath(temp_path_);
        if (linkat(fd_, "", AT_FDCWD, temp_path_.c_str(), AT_EMPTY_PATH) == 0 ||
            linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, temp_path_.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
          break;
        }
        const int error = errno;
        temp_path_.clear();
        SetInterruptPath("");
        if (error != EEXIST) {
          errno = error;
          return Failure(CommitFailure::kCreate);
        }
      }
      if (temp_path_.empty()) return Failure(CommitFailure::kCreate);
    }
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) return Failure(CommitFailure::kWrite);
    if (rename(temp_path_.c_str(), target_.c_str()) != 0) return Failure(CommitFailure::kCreate);
    committed_ = true;
    SetInterruptPath("");
    return CommitFailure::kNone;
  }

  std::string ErrorText() override { return ErrnoText(error_); }

  static std::string NewTempName(const std::string& directory, std::string_view prefix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string name = directory + std::string(prefix);
    for (int i = 0; i < 12; ++i) name += kLetters[device() % (sizeof(kLetters) - 1)];
    return name;
  }

 private:
  CommitFailure Failure(CommitFailure step) {
    error_ = errno;
    return step;
  }

  int fd_;
  std::string temp_path_;  // empty while the file is nameless
  std::string directory_;  // of the target, with its final "/", or ""
  std::string target_;
  std::string prefix_;
  bool committed_ = false;
  int error_ = 0;
};

std::FILE* StreamFile(StandardStream stream) {
  return stream == StandardStream::kOutput ? stdout : stderr;
}

int StreamDescriptor(StandardStream stream) {
  return stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

// ---- Paths

PathStatus QueryPath(const std::string& path) {
  std::error_code link_error;
  return StatusFrom(path, fs::is_symlink(fs::symlink_status(path, link_error)));
}

std::string PathFileName(const std::string& path) { return fs::path(path).filename().native(); }

std::string PathFrom(const std::string& base, const std::string& path) {
  const fs::path given(path);
  if (base.empty() || !given.is_relative()) return path;
  return (fs::path(base) / given).native();
}

std::string FirstMissingAncestor(const std::string& path) {
  fs::path missing;
  std::error_code error;
  const fs::path whole(path);
  for (fs::path parent = whole.parent_path(); !parent.empty() && parent != parent.parent_path();
       parent = parent.parent_path()) {
    if (!fs::exists(parent, error)) missing = parent;
  }
  return missing.native();
}

FileIdentity IdentifyPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

std::string ListDirectory(const std::string& directory,
                          const std::function<void(const DirectoryItem&)>& visit) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::error_code link_error;
    // From the directory listing itself where it says so: no system call.
    const bool link = entry.is_symlink(link_error);
    visit({entry.path().filename().native(), entry.path().native(), StatusFrom(entry.path(), link)});
  }
  return error ? error.message() : "";
}

std::string ProbeInputFile(const std::string& path, uint64_t& size) {
  std::error_code error;
  const uintmax_t found = fs::file_size(path, error);
  if (error) return error.message();
  // Opened once now, so that a file that cannot be read is found with the
  // other problems rather than halfway through writing.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoText(errno);
  close(fd);
  size = static_cast<uint64_t>(found);
  return "";
}

// ---- Reading

namespace {

// What opening a file through stdio gave: `file`, or the errno `error`
// when it is null.
OpenedFile OpenedThroughStdio(std::FILE* file, int error) {
  OpenedFile result;
  if (file == nullptr) {
    result.failure = OpenFailure::kFailed;
    result.error = ErrnoText(error);
  } else {
    result.file = std::make_unique<StdioReadableFile>(file);
  }
  return result;
}

}  // namespace

// Opened without blocking, so that a fifo swapped in after the scan
// cannot hang the run; what is read is the descriptor judged a regular
// file, never the path opened again.
OpenedFile OpenInputFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return OpenedThroughStdio(nullptr, errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    OpenedFile result;
    result.failure = OpenFailure::kFailed;
    result.error = "no longer a regular file";
    return result;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  const int error = errno;
  if (file == nullptr) close(fd);
  return OpenedThroughStdio(file, error);
}

// Opened without blocking, so that a fifo in the archive's place cannot hang
// the run; the descriptor blocks again once it is known to be a file.
OpenedFile OpenArchiveFile(const std::string& path) {
  OpenedFile result;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      const size_t slash = path.rfind('/');
      const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
      struct stat st;
      if (!directory.empty() && stat(directory.c_str(), &st) != 0) {
        result.failure = OpenFailure::kMissingDirectory;
        result.directory = directory;
        return result;
      }
    }
    return OpenedThroughStdio(nullptr, error);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    result.failure = OpenFailure::kNotRegularFile;
    return result;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  const int error = errno;
  if (file == nullptr) close(fd);
  return OpenedThroughStdio(file, error);
}

// ---- Writing the archive

ArchiveDestination FindArchiveDestination(const std::string& path) {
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
    return result;
  }
  const std::string holder = DirectoryOf(result.target);
  std::string directory = holder.empty() ? "." : holder;
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  result.directory = directory;
  struct stat dir_stat;
  if (stat(directory.c_str(), &dir_stat) == 0) {
    result.directory_kind = S_ISDIR(dir_stat.st_mode) ? PathKind::kDirectory : PathKind::kOther;
  }
  return result;
}

PendingCreation CreatePendingArchive(const ArchiveDestination& destination,
                                     std::string_view temp_prefix) {
  PendingCreation result;
  const std::string directory = DirectoryOf(destination.target);
  std::string temp_path;
  // Nameless while it is written, where the file system allows.
  int fd = open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp_path = PosixPendingArchive::NewTempName(directory, temp_prefix);
      fd = open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      result.error = ErrnoText(errno);
      return result;
    }
    SetInterruptPath(temp_path);
  }
  fchmod(fd, static_cast<mode_t>(destination.permissions));
  // Root may give the new file the old one's owner; others keep their own.
  if (destination.kind != PathKind::kNone) {
    (void)!fchown(fd, static_cast<uid_t>(destination.owner), static_cast<gid_t>(destination.group));
  }
  result.file = std::make_unique<PosixPendingArchive>(fd, temp_path, directory, destination.target,
                                                      temp_prefix);
  return result;
}

void RemovePendingArchiveOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = RemoveAndReraise;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

// ---- Standard streams and the terminal

size_t WriteStandardStream(StandardStream stream, const char* data, size_t count) {
  return std::fwrite(data, 1, count, StreamFile(stream));
}

bool FlushStandardStream(StandardStream stream) { return std::fflush(StreamFile(stream)) == 0; }

bool StandardStreamIsTerminal(StandardStream stream) {
  return isatty(StreamDescriptor(stream)) == 1;
}

int StandardStreamTerminalWidth(StandardStream stream) {
  winsize size{};
  if (ioctl(StreamDescriptor(stream), TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

}  // namespace qv
