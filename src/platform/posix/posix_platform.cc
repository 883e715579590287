#include "platform/posix/posix_platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/wildcard.h"
#include "platform/processor.h"
#include "platform/posix/scoped_fd.h"

namespace qv {
namespace {

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(ScopedFd fd) : fd_(std::move(fd)) {}

  // Reads at a position of its own (pread), so that moving costs no system call.
  size_t Read(void* buffer, size_t count) override {
    const size_t done = ReadAt(buffer, count, position_);
    position_ += done;
    return done;
  }
  bool CanReadAt() const override { return true; }
  size_t ReadAt(void* buffer, size_t count, uint64_t offset) override {
    size_t done = 0;
    while (done < count) {
      const size_t want = std::min<size_t>(count - done, 1u << 30);
      const ssize_t got =
          pread(fd_.get(), static_cast<char*>(buffer) + done, want, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }
  void Seek(uint64_t offset) override { position_ = offset; }
  uint64_t Size() const override {
    struct stat st;
    return fstat(fd_.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  FileIdentity Identity() const override {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  }

 private:
  ScopedFd fd_;
  uint64_t position_ = 0;
};

class PosixOutputFile : public OutputFile {
 public:
  explicit PosixOutputFile(ScopedFd fd) : fd_(std::move(fd)) {}

  size_t Write(const void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      const ssize_t put = write(fd_.get(), static_cast<const char*>(buffer) + done, count - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error_ = put < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(put);
    }
    return done;
  }
  uint64_t Size() const override {
    struct stat st;
    return fstat(fd_.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  std::string ErrorText() const override { return error_ == 0 ? "" : std::strerror(error_); }
  bool ReaderClosed() const override { return error_ == EPIPE; }
  bool CanTruncate() const override {
    struct stat st;
    return fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
  }
  void Truncate() override {
    if (ftruncate(fd_.get(), 0) == 0) lseek(fd_.get(), 0, SEEK_SET);
  }

 private:
  ScopedFd fd_;
  int error_ = 0;  // of the last short write
};

}  // namespace

void PrepareProcess() {
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit the write itself fails (EFBIG) and is reported
  // like a full disk, instead of the signal ending the process unreported.
  signal(SIGXFSZ, SIG_IGN);
}

std::string ToNativePath(std::string_view path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  return WildcardMatch(pattern, name, [](char p, char n) { return p == '?' || p == n; });
}

namespace {

// Splits a native relative path at its last "/": the directory ("" for
// the current one) and the last component.
std::pair<std::string, std::string> SplitLast(const std::string& native) {
  const size_t slash = native.rfind('/');
  if (slash == std::string::npos) return {std::string(), native};
  return {native.substr(0, slash), native.substr(slash + 1)};
}

// Which way OpenNoLinks resolves paths, chosen on the first call that
// shows openat2 missing and kept for the run.
std::atomic<bool> have_openat2{true};

// True when the kernel's answer shows that openat2 itself cannot be called:
// ENOSYS from an older kernel, EPERM from a seccomp policy that refuses
// system calls it does not know (as container runtimes do). An EPERM for
// the file itself (an immutable file, say) would come back for a plain
// open of the current directory too, so that open decides.
bool Openat2Unavailable(int base, int error) {
  if (error == ENOSYS) return true;
  if (error != EPERM) return false;
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const long fd = syscall(SYS_openat2, base, ".", &how, sizeof(how));
  if (fd >= 0) {
    close(static_cast<int>(fd));
    return false;
  }
  return errno == EPERM || errno == ENOSYS;
}

// The result openat2 gives when it meets a symbolic link at `name` below
// `directory`: ELOOP. Any other failure keeps its own errno.
int FailAtComponent(int directory, const char* name) {
  const int error = errno;
  struct stat st;
  errno = fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP
                                                                                       : error;
  return -1;
}

// openat2's answer without openat2: one component at a time, none of them
// followed if it is a link, ".." and absolute paths refused as leaving
// `base`. A link anywhere, the last component included, is ELOOP.
int OpenComponentWise(int base, const std::string& path, int flags, unsigned mode) {
  if (!path.empty() && path[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  ScopedFd directory(fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (directory.get() < 0) return -1;
  size_t start = 0;
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
    const std::string component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      errno = EXDEV;
      return -1;
    }
    const int next =
        openat(directory.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return FailAtComponent(directory.get(), component.c_str());
    directory.reset(next);
  }
  const std::string last = path.substr(start);
  if (last == "..") {
    errno = EXDEV;
    return -1;
  }
  const char* name = last.empty() ? "." : last.c_str();
  const int fd = openat(directory.get(), name, flags | O_NOFOLLOW, mode);
  if (fd < 0) return FailAtComponent(directory.get(), name);
  // O_PATH with O_NOFOLLOW opens a link itself; openat2 refuses it.
  struct stat st;
  if ((flags & O_PATH) != 0 && fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
    close(fd);
    errno = ELOOP;
    return -1;
  }
  return fd;
}

// openat2 from `base` with no symbolic link followed anywhere and nothing
// outside `base` reached; where openat2 cannot be called, the same by
// opening one component at a time.
int OpenNoLinks(int base, const std::string& path, int flags, unsigned mode) {
  if (have_openat2) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    for (;;) {
      const long fd = syscall(SYS_openat2, base, path.c_str(), &how, sizeof(how));
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR) continue;
      const int error = errno;
      if (!Openat2Unavailable(base, error)) {
        errno = error;
        return -1;
      }
      break;
    }
    have_openat2 = false;
  }
  return OpenComponentWise(base, path, flags, mode);
}

}  // namespace

PosixFileSystem::PosixFileSystem() : current_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

PosixFileSystem::PosixFileSystem(const std::string& root)
    : current_(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  char resolved[PATH_MAX];
  root_text_ = realpath(root.c_str(), resolved) != nullptr ? resolved : root;
  while (root_text_.size() > 1 && root_text_.back() == '/') root_text_.pop_back();
}

std::optional<ArchiveMatch> PosixFileSystem::FindNextArchive(
    const std::string& pattern, const std::optional<std::string>& after) {
  const size_t slash = pattern.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string name_pattern = pattern.substr(directory.size());
  if (name_pattern.empty()) return std::nullopt;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.empty() ? "." : directory.c_str()),
                                               closedir);
  if (dir == nullptr) return std::nullopt;
  // The names that may come next, from the smallest: most are regular files
  // the listing already says so of; the rest are asked for one by one.
  std::vector<std::string> candidates;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (entry->d_type == DT_DIR || (after && name <= *after)) continue;
    if (MatchesWildcard(name_pattern, name)) candidates.emplace_back(name);
  }
  std::sort(candidates.begin(), candidates.end());
  for (std::string& name : candidates) {
    std::string path = directory + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    return ArchiveMatch{std::move(name), std::move(path)};
  }
  return std::nullopt;
}

std::unique_ptr<InputFile> PosixFileSystem::OpenForReading(const std::string& path) {
  // Non-blocking so that a fifo put in the archive's place cannot hang the
  // open; anything but a regular file is refused.
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return nullptr;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<PosixInputFile>(std::move(fd));
}

int PosixFileSystem::OpenBelow(const std::string& native, int flags, unsigned mode) {
  if (!current_.valid()) {
    errno = ENOENT;
    return -1;
  }
  if (native.empty()) return OpenNoLinks(current_.get(), ".", flags, mode);
  return OpenNoLinks(current_.get(), native, flags, mode);
}

namespace {

// The kernel refuses paths this long anyway; refusing them before any copy
// keeps a name of many thousand levels from costing a copy per level.
bool TooLong(std::string_view path) { return path.size() >= PATH_MAX; }

}  // namespace

CreatedFile PosixFileSystem::CreateFile(std::string_view path, const FileIdentity& archive) {
  if (TooLong(path)) return {nullptr, CreateRefusal::kFailed};
  const std::string native = ToNativePath(path);
  // A fresh extraction costs one call: a new name is created outright.
  ScopedFd fd(OpenBelow(native, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.valid()) return {std::make_unique<PosixOutputFile>(std::move(fd))};
  if (errno != EEXIST && errno != ELOOP && errno != ENOENT && errno != ENOTDIR) {
    return {nullptr, CreateRefusal::kFailed};
  }
  return CreateOverExisting(native, archive);
}

CreatedFile PosixFileSystem::CreateOverExisting(const std::string& native,
                                                const FileIdentity& archive) {
  const auto [parent_path, name] = SplitLast(native);
  if (name.empty()) return {nullptr, CreateRefusal::kFailed};
  const ScopedFd opened(
      parent_path.empty() ? -1 : OpenBelow(parent_path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  const int parent = parent_path.empty() ? current_.get() : opened.get();
  if (parent < 0) {
    if (errno == ELOOP) return {nullptr, CreateRefusal::kLinkInPath};
    if (errno == ENOENT) return {nullptr, CreateRefusal::kNoDirectory};
    return {nullptr, CreateRefusal::kFailed};
  }
  // Another program may change the name between two steps; each step looks
  // again, and a few rounds settle it.
  std::optional<mode_t> permissions;  // of a shared file this one replaces
  for (int round = 0; round < 8; ++round) {
    struct stat st;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return {nullptr, CreateRefusal::kFailed};
      ScopedFd fd(
          openat(parent, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd.valid()) {
        // A file made in place of a shared one keeps its permission bits.
        if (permissions) fchmod(fd.get(), *permissions);
        return {std::make_unique<PosixOutputFile>(std::move(fd))};
      }
      if (errno == EEXIST) continue;
      return {nullptr, errno == ENOENT ? CreateRefusal::kNoDirectory : CreateRefusal::kFailed};
    }
    if (S_ISLNK(st.st_mode)) {
      // The link itself goes; whatever it points to is never opened.
      if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
        return {nullptr, CreateRefusal::kFailed};
      }
      continue;
    }
    if (!S_ISREG(st.st_mode)) return {nullptr, CreateRefusal::kNotRegularFile};
    // Non-blocking, so that a fifo swapped in after the look cannot hang
    // the open; what was opened is judged on its own descriptor.
    ScopedFd fd(
        openat(parent, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ELOOP || errno == ENOENT) continue;
      return {nullptr, CreateRefusal::kFailed};
    }
    if (fstat(fd.get(), &st) != 0) return {nullptr, CreateRefusal::kFailed};
    if (!S_ISREG(st.st_mode)) return {nullptr, CreateRefusal::kNotRegularFile};
    const FileIdentity identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                true};
    if (identity.SameAs(archive)) return {nullptr, CreateRefusal::kOpenArchive};
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return {nullptr, CreateRefusal::kReadOnly};
    }
    if (st.st_nlink > 1) {
      // Another name shares these bytes, maybe outside the current
      // directory: writing through would change that file. The name is
      // unlinked and made anew; the other names keep their data.
      permissions = st.st_mode & 0777;
      if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
        return {nullptr, CreateRefusal::kFailed};
      }
      continue;
    }
    if (fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0 ||
        ftruncate(fd.get(), 0) != 0) {
      return {nullptr, CreateRefusal::kFailed};
    }
    return {std::make_unique<PosixOutputFile>(std::move(fd))};
  }
  return {nullptr, CreateRefusal::kFailed};
}

bool PosixFileSystem::IsDirectory(std::string_view path) {
  if (TooLong(path)) return false;
  return ScopedFd(OpenBelow(ToNativePath(path), O_PATH | O_DIRECTORY | O_CLOEXEC)).valid();
}

void PosixFileSystem::CreateDirectory(std::string_view path) {
  if (TooLong(path)) return;
  const auto [parent_path, name] = SplitLast(ToNativePath(path));
  if (name.empty() || !current_.valid()) return;
  if (parent_path.empty()) {
    last_error_ = mkdirat(current_.get(), name.c_str(), 0777) == 0 ? 0 : errno;
    return;
  }
  const ScopedFd parent(OpenBelow(parent_path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0) last_error_ = mkdirat(parent.get(), name.c_str(), 0777) == 0 ? 0 : errno;
}

std::string PosixFileSystem::CurrentDirectory() const {
  if (!root_text_.empty()) return root_text_;
  std::string buffer(PATH_MAX, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

int PosixFileSystem::OpenParent(const std::string& native, bool fresh, std::string& name) {
  const auto [parent_path, last] = SplitLast(native);
  name = last;
  if (parent_path.empty()) {
    if (!current_.valid()) {
      errno = ENOENT;
      return -1;
    }
    return current_.get();
  }
  if (!fresh && held_.valid() && held_path_ == parent_path) return held_.get();
  held_.reset(OpenBelow(parent_path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  held_path_ = held_.valid() ? parent_path : std::string();
  return held_.get();
}

CreatedFile PosixFileSystem::CreateNewFile(std::string_view path) {
  if (TooLong(path)) {
    last_error_ = ENAMETOOLONG;
    return {nullptr, CreateRefusal::kFailed};
  }
  const std::string native = ToNativePath(path);
  std::string name;
  int parent = OpenParent(native, false, name);
  ScopedFd fd(parent < 0 ? -1
                         : openat(parent, name.c_str(),
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid() && parent >= 0 && errno == ENOENT) {
    // The directory held was removed meanwhile: the path as it is now.
    parent = OpenParent(native, true, name);
    fd.reset(parent < 0 ? -1
                        : openat(parent, name.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  }
  if (fd.valid()) return {std::make_unique<PosixOutputFile>(std::move(fd))};
  last_error_ = errno;
  switch (errno) {
    case EEXIST:
      return {nullptr, CreateRefusal::kExists};
    case ELOOP:
      return {nullptr, CreateRefusal::kLinkInPath};
    case ENOENT:
      return {nullptr, CreateRefusal::kNoDirectory};
    default:
      return {nullptr, CreateRefusal::kFailed};
  }
}

OutputNameHolder PosixFileSystem::QueryOutputName(std::string_view path,
                                                  const FileIdentity& archive) {
  if (TooLong(path)) return OutputNameHolder::kUnknown;
  std::string name;
  const int parent = OpenParent(ToNativePath(path), true, name);
  if (parent < 0) {
    last_error_ = errno;
    // A missing directory holds nothing yet; it is made before the file.
    if (errno == ENOENT) return OutputNameHolder::kNothing;
    return errno == ELOOP ? OutputNameHolder::kLinkInPath : OutputNameHolder::kUnknown;
  }
  if (name.empty()) return OutputNameHolder::kUnknown;
  struct stat st;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    last_error_ = errno;
    return errno == ENOENT ? OutputNameHolder::kNothing : OutputNameHolder::kUnknown;
  }
  if (S_ISLNK(st.st_mode)) return OutputNameHolder::kLink;
  if (!S_ISREG(st.st_mode)) return OutputNameHolder::kNotRegularFile;
  const FileIdentity identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                              true};
  if (identity.SameAs(archive)) return OutputNameHolder::kOpenArchive;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return OutputNameHolder::kReadOnlyFile;
  return OutputNameHolder::kFile;
}

MoveOutcome PosixFileSystem::MoveOutputFile(std::string_view from, std::string_view to,
                                            bool replace) {
  if (TooLong(from) || TooLong(to)) {
    last_error_ = ENAMETOOLONG;
    return MoveOutcome::kFailed;
  }
  std::string from_name;
  std::string to_name;
  const int parent = OpenParent(ToNativePath(from), false, from_name);
  const auto [to_parent, to_last] = SplitLast(ToNativePath(to));
  to_name = to_last;
  if (parent < 0 || SplitLast(ToNativePath(from)).first != to_parent) {
    last_error_ = parent < 0 ? errno : EXDEV;
    return MoveOutcome::kFailed;
  }
  if (replace) {
    // A link at the name is replaced itself: rename never follows it.
    if (renameat(parent, from_name.c_str(), parent, to_name.c_str()) == 0) {
      return MoveOutcome::kMoved;
    }
    last_error_ = errno;
    return MoveOutcome::kFailed;
  }
  if (syscall(SYS_renameat2, parent, from_name.c_str(), parent, to_name.c_str(),
              RENAME_NOREPLACE) == 0) {
    return MoveOutcome::kMoved;
  }
  if (errno == EEXIST) return MoveOutcome::kExists;
  if (errno != EINVAL && errno != ENOSYS && errno != EPERM) {
    last_error_ = errno;
    return MoveOutcome::kFailed;
  }
  // A file system or kernel without renameat2: a second name made by link
  // fails as well when the name is taken, then the first goes.
  if (linkat(parent, from_name.c_str(), parent, to_name.c_str(), 0) != 0) {
    last_error_ = errno;
    return errno == EEXIST ? MoveOutcome::kExists : MoveOutcome::kFailed;
  }
  unlinkat(parent, from_name.c_str(), 0);
  return MoveOutcome::kMoved;
}

bool PosixFileSystem::RemoveOutputFile(std::string_view path) {
  std::string name;
  const int parent = TooLong(path) ? -1 : OpenParent(ToNativePath(path), false, name);
  if (parent < 0 || unlinkat(parent, name.c_str(), 0) != 0) {
    last_error_ = errno;
    return false;
  }
  return true;
}

std::string PosixFileSystem::LastErrorText() const {
  return last_error_ == 0 ? "" : std::strerror(last_error_);
}

bool PosixFileSystem::LastFailureWasNoRoom() const {
  return last_error_ == ENOSPC || last_error_ == EDQUOT;
}

std::unique_ptr<OutputFile> StandardOutputAsFile() {
  ScopedFd fd(fcntl(kStandardOutput, F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return nullptr;
  return std::make_unique<PosixOutputFile>(std::move(fd));
}

bool PosixConsoleSink::Interactive() const { return isatty(fd_) == 1; }

unsigned long PosixConsoleSink::WriteAll(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd_, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? static_cast<unsigned long>(errno) : EIO;
    done += static_cast<size_t>(put);
  }
  return 0;
}

std::string ConsoleErrorText(unsigned long error) {
  switch (error) {
    case ENOENT:
      return "File not found";
    case EMFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
      return "File access denied";
    case ENOSPC:
      return "Disk full";
    default:
      return "I/O error " + std::to_string(error);
  }
}

std::string PosixProcessInfo::ModuleName() const {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  path = length > 0 ? path.substr(0, static_cast<size_t>(length)) : argv0_;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t PosixProcessInfo::CodeOffset(const void* address) const {
  Dl_info info;
  if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) -
                                 reinterpret_cast<uintptr_t>(info.dli_fbase));
  }
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

unsigned ProcessorsAvailable() {
  static const unsigned count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
      return static_cast<unsigned>(CPU_COUNT(&set));
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
  }();
  return count;
}

}  // namespace qv
