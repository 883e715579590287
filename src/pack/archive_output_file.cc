#include "pack/archive_output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "pack/input_scan.h"
#include "pack/pack_error.h"

namespace qv {
namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr int kMaxLinkHops = 40;

// The temporary file for the signal handler; a fixed buffer because only
// async-signal-safe work may be done there.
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

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Follows symbolic links from `path` to the file they end at (which need
// not exist yet). Throws PackError for a loop.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(4096, '\0');
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) return current;
    target.resize(static_cast<size_t>(length));
    current = target.front() == '/' ? target : DirectoryOf(current) + target;
  }
  throw PackError("cannot create " + Quoted(path) + ": too many levels of symbolic links");
}

}  // namespace

ArchiveOutputFile::ArchiveOutputFile(const std::string& final_path, bool force)
    : final_path_(final_path) {
  target_path_ = FollowLinks(final_path);
  directory_ = DirectoryOf(target_path_);
  const std::string shown = target_path_ == final_path
                                ? Quoted(final_path)
                                : Quoted(final_path) + " (a link to " + Quoted(target_path_) + ")";
  const mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  struct stat existing;
  const bool exists = stat(target_path_.c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) {
      throw PackError("cannot create " + shown + ": it is a directory");
    }
    if (!S_ISREG(existing.st_mode)) {
      throw PackError("cannot create " + shown + ": it is not a regular file");
    }
    // Read-only by its permission bits, which also holds for root.
    const bool read_only =
        (existing.st_mode & 0222) == 0 || access(target_path_.c_str(), W_OK) != 0;
    if (read_only && !force) {
      throw PackError("not replacing " + shown + ": it is read-only (use --force to replace it)");
    }
    mode = existing.st_mode & 07777;
  } else {
    struct stat dir_stat;
    std::string directory = directory_.empty() ? "." : directory_;
    if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    if (stat(directory.c_str(), &dir_stat) != 0) {
      throw PackError("cannot create " + shown + ": the directory " + Quoted(directory) +
                      " does not exist");
    }
    if (!S_ISDIR(dir_stat.st_mode)) {
      throw PackError("cannot create " + shown + ": " + Quoted(directory) +
                      " is not a directory");
    }
  }

  // Nameless while it is written, where the file system allows.
  fd_ = open(directory_.empty() ? "." : directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      temp_path_ = NewTempName();
      fd_ = open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
      const int error = errno;
      temp_path_.clear();
      throw PackError("cannot create " + shown + ": " + std::strerror(error));
    }
    SetInterruptPath(temp_path_);
  }
  fchmod(fd_, mode);
  // Root may give the new file the old one's owner; others keep their own.
  if (exists) (void)!fchown(fd_, existing.st_uid, existing.st_gid);
  buffer_.reserve(kBufferSize);
}

ArchiveOutputFile::~ArchiveOutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
  SetInterruptPath("");
}

std::string ArchiveOutputFile::NewTempName() const {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string name = directory_ + kTempFilePrefix;
  for (int i = 0; i < 12; ++i) name += kLetters[device() % (sizeof(kLetters) - 1)];
  return name;
}

void ArchiveOutputFile::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (buffer_.size() == kBufferSize) FlushBuffer();
    const size_t take = std::min(size, kBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    size -= take;
    position_ += take;
  }
}

void ArchiveOutputFile::Seek(uint64_t offset) {
  FlushBuffer();
  position_ = offset;
  buffer_start_ = offset;
}

void ArchiveOutputFile::FlushBuffer() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t count = pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                 static_cast<off_t>(buffer_start_ + done));
    if (count < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write");
    }
    done += static_cast<size_t>(count);
  }
  buffer_start_ += buffer_.size();
  buffer_.clear();
}

void ArchiveOutputFile::Commit(uint64_t size) {
  FlushBuffer();
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail("cannot write");
  if (fsync(fd_) != 0) Fail("cannot write");
  if (temp_path_.empty()) {
    // A nameless file gets a name only now, for the moment before the
    // rename; linking by descriptor needs a privilege, by /proc it does not.
    const std::string by_proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp_path_ = NewTempName();
      SetInterruptPath(temp_path_);
      if (linkat(fd_, "", AT_FDCWD, temp_path_.c_str(), AT_EMPTY_PATH) == 0 ||
          linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, temp_path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        break;
      }
      const int error = errno;
      temp_path_.clear();
      SetInterruptPath("");
      if (error != EEXIST) {
        errno = error;
        Fail("cannot create");
      }
    }
    if (temp_path_.empty()) Fail("cannot create");
  }
  if (close(fd_) != 0) {
    fd_ = -1;
    Fail("cannot write");
  }
  fd_ = -1;
  if (rename(temp_path_.c_str(), target_path_.c_str()) != 0) Fail("cannot create");
  committed_ = true;
  SetInterruptPath("");
}

void ArchiveOutputFile::Fail(const std::string& what) const {
  throw PackError(what + " " + Quoted(final_path_) + ": " + std::strerror(errno));
}

void RemoveTempFileOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = RemoveAndReraise;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

}  // namespace qv
