#include "pack/archive_output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pack/pack_error.h"

namespace qv {
namespace {

constexpr size_t kBufferSize = 1 << 20;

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

}  // namespace

ArchiveOutputFile::ArchiveOutputFile(const std::string& final_path) : final_path_(final_path) {
  struct stat existing;
  if (stat(final_path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    throw PackError("cannot create " + Quoted(final_path) + ": it is a directory");
  }
  const size_t slash = final_path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  temp_path_ = directory + "." + base + ".XXXXXX";
  fd_ = mkstemp(temp_path_.data());
  if (fd_ < 0) {
    const int error = errno;
    temp_path_.clear();
    throw PackError("cannot create " + Quoted(final_path) + ": " + std::strerror(error));
  }
  SetInterruptPath(temp_path_);
  // mkstemp makes the file private; an archive gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  buffer_.reserve(kBufferSize);
}

ArchiveOutputFile::~ArchiveOutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
  SetInterruptPath("");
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
  if (close(fd_) != 0) {
    fd_ = -1;
    Fail("cannot write");
  }
  fd_ = -1;
  if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) Fail("cannot create");
  committed_ = true;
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
