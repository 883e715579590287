#include "platform/posix/posix_platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "app/fatal_error.h"

namespace qv {
namespace {

constexpr size_t kConsoleBufferSize = 1 << 16;

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(int fd) : fd_(fd) {}
  ~PosixInputFile() override { close(fd_); }
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  // Reads at a position of its own (pread), so that moving costs no system call.
  size_t Read(void* buffer, size_t count) override {
    const size_t done = ReadAt(buffer, count, position_);
    position_ += done;
    return done;
  }
  bool CanReadAt() override { return true; }
  size_t ReadAt(void* buffer, size_t count, uint64_t offset) override {
    size_t done = 0;
    while (done < count) {
      const size_t want = std::min<size_t>(count - done, 1u << 30);
      const ssize_t got = pread(fd_, static_cast<char*>(buffer) + done, want,
                                static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }
  void Seek(uint64_t offset) override { position_ = offset; }
  uint64_t Size() override {
    struct stat st;
    return fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

 private:
  int fd_;
  uint64_t position_ = 0;
};

class PosixOutputFile : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  ~PosixOutputFile() override { close(fd_); }
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;

  size_t Write(const void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      const ssize_t put = write(fd_, static_cast<const char*>(buffer) + done, count - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    return done;
  }
  uint64_t Size() override {
    struct stat st;
    return fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  bool CanTruncate() override {
    struct stat st;
    return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  void Truncate() override {
    if (ftruncate(fd_, 0) == 0) lseek(fd_, 0, SEEK_SET);
  }

 private:
  int fd_;
};

}  // namespace

std::string ToNativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Greedy match with one backtrack point: the latest "*" seen.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<ArchiveMatch> PosixFileSystem::FindArchives(const std::string& pattern) {
  std::vector<ArchiveMatch> matches;
  const size_t slash = pattern.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string name_pattern = pattern.substr(directory.size());
  if (name_pattern.empty()) return matches;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return matches;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!MatchesWildcard(name_pattern, name)) continue;
    const std::string path = directory + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    matches.push_back({name, path});
  }
  closedir(dir);
  std::sort(matches.begin(), matches.end(),
            [](const ArchiveMatch& a, const ArchiveMatch& b) { return a.name < b.name; });
  return matches;
}

std::unique_ptr<InputFile> PosixFileSystem::OpenForReading(const std::string& path) {
  // Non-blocking so that a fifo put in the archive's place cannot hang the
  // open; anything but a regular file is refused.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<PosixInputFile>(fd);
}

std::unique_ptr<OutputFile> PosixFileSystem::CreateFile(const std::string& path) {
  const int fd = open(ToNativePath(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixOutputFile>(fd);
}

bool PosixFileSystem::IsDirectory(const std::string& path) {
  struct stat st;
  return stat(ToNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void PosixFileSystem::CreateDirectory(const std::string& path) {
  mkdir(ToNativePath(path).c_str(), 0777);
}

std::string PosixFileSystem::CurrentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

PosixConsole::PosixConsole(int fd) : fd_(fd), interactive_(isatty(fd) == 1) {
  buffer_.reserve(kConsoleBufferSize);
}

void PosixConsole::Write(std::string_view text) {
  buffer_.append(text);
  if (interactive_ || buffer_.size() >= kConsoleBufferSize) Flush();
}

void PosixConsole::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t put = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int error = put < 0 ? errno : EIO;
      buffer_.clear();
      RaiseFatal(FatalKind::EInOutError, ConsoleErrorText(error));
    }
    done += static_cast<size_t>(put);
  }
  buffer_.clear();
}

std::string ConsoleErrorText(int error) {
  switch (error) {
    case ENOENT: return "File not found";
    case EMFILE: return "Too many open files";
    case EACCES:
    case EPERM: return "File access denied";
    case ENOSPC: return "Disk full";
    default: return "I/O error " + std::to_string(error);
  }
}

std::string PosixProcessInfo::ModuleName() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  path = length > 0 ? path.substr(0, static_cast<size_t>(length)) : argv0_;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t PosixProcessInfo::CodeOffset(const void* address) {
  Dl_info info;
  if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) -
                                 reinterpret_cast<uintptr_t>(info.dli_fbase));
  }
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

}  // namespace qv
