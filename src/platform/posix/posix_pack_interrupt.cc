// The packer's interrupts on POSIX. The temporary file is named to the
// handler as a folder held open and a name in it, so that a path of any
// length can be removed (unlinkat takes no long path). A signal may come
// on any thread; the step that makes or drops the file (HoldInterrupts) and
// the handler agree through one atomic state:
//   free:  a handler takes the state, removes the file and ends the process;
//   held:  a handler only notes its signal and returns; the step's thread
//          takes the state as it ends the step and does the same;
//   taken: a handler is ending the process; a step waits for the end.
// So a handler never reads the name while a step changes it, and the file
// and its registration change as one, whatever moment the signal comes.
#include "platform/posix/posix_pack_interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/pending_archive_name.h"
#include "platform/posix/scoped_fd.h"

namespace qv {
namespace {

enum State : int { kFree = 0, kHeld = 1, kTaken = 2 };

std::atomic<int> g_state{kFree};
std::atomic<int> g_signal{0};  // the signal that came while the state was held

// The file to remove: written only while held, read only once taken.
int g_directory = -1;
char g_name[NAME_MAX + 1];

// The folders held open for it, and the texts they were opened by; used in
// steps only.
std::string g_base_text;
ScopedFd g_base;
std::string g_directory_text;
ScopedFd g_held;
int g_locked = -1;  // the one of the two that holds the shared lock, or -1

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free state");

// With the state taken: removes the file and ends the process by `signal`.
void RemoveAndEnd(int signal_number) {
  if (g_name[0] != '\0') unlinkat(g_directory, g_name, 0);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  // Within a handler the signal is blocked until it returns, and then ends
  // the process; elsewhere raise has ended it already.
}

void OnSignal(int signal_number) {
  const int saved = errno;
  g_signal.store(signal_number);
  int expected = kFree;
  if (g_state.compare_exchange_strong(expected, kTaken)) RemoveAndEnd(signal_number);
  errno = saved;
}

// A folder opened for unlinkat: readable where allowed, else as a path.
int OpenFolder(int base, const char* path) {
  const int fd = openat(base, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : openat(base, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void HoldInterrupts(const std::function<void()>& step) {
  int expected = kFree;
  while (!g_state.compare_exchange_weak(expected, kHeld)) {
    if (expected == kTaken) {
      for (;;) pause();  // the process is ending
    }
    expected = kFree;
    sched_yield();
  }
  try {
    step();
  } catch (...) {
    g_state.store(kFree);
    throw;
  }
  g_state.store(kFree);
  if (const int signal_number = g_signal.load(); signal_number != 0) {
    expected = kFree;
    if (g_state.compare_exchange_strong(expected, kTaken)) RemoveAndEnd(signal_number);
    if (expected == kTaken) {
      for (;;) pause();
    }
  }
}

void SetInterruptFile(const std::string& directory, std::string_view name) {
  g_name[0] = '\0';
  if (g_locked >= 0) {
    flock(g_locked, LOCK_UN);
    g_locked = -1;
  }
  if (name.empty()) return;
  const size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last.size() > NAME_MAX) return;
  // The folder part: none, the root, or the text before the last "/".
  const std::string folder(slash == std::string_view::npos ? std::string_view()
                           : slash == 0                    ? name.substr(0, 1)
                                                           : name.substr(0, slash));
  const std::string base = directory.empty() ? "." : directory;
  if (!g_base.valid() || g_base_text != base) {
    g_held.reset();
    g_directory_text.clear();
    g_base.reset(OpenFolder(AT_FDCWD, base.c_str()));
    g_base_text = g_base.valid() ? base : std::string();
  }
  if (!g_base.valid()) return;
  int fd = g_base.get();
  if (!folder.empty()) {
    if (!g_held.valid() || g_directory_text != folder) {
      g_held.reset(OpenFolder(g_base.get(), folder.c_str()));
      g_directory_text = g_held.valid() ? folder : std::string();
    }
    if (!g_held.valid()) return;
    fd = g_held.get();
  }
  g_directory = fd;
  std::memcpy(g_name, last.data(), last.size());
  g_name[last.size()] = '\0';
  // Waits only while another run removes stale files there.
  while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  g_locked = fd;
}

int OpenLockableFolder(const std::string& base, std::string_view folder) {
  const std::string base_text = base.empty() ? "." : base;
  if (folder.empty()) return open(base_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const ScopedFd base_fd(open(base_text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd.valid()) return -1;
  return openat(base_fd.get(), std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void RemoveStaleFiles(const std::string& base, std::string_view folder,
                      const std::function<bool(std::string_view name)>& stale) {
  const ScopedFd directory(OpenLockableFolder(base, folder));
  // A run that is alive holds its folder: its files are let be.
  if (!directory.valid() || flock(directory.get(), LOCK_EX | LOCK_NB) != 0) return;
  const int listed = dup(directory.get());
  DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
  if (listing == nullptr) {
    if (listed >= 0) close(listed);
    return;
  }
  while (const dirent* item = readdir(listing)) {
    if (!stale(item->d_name)) continue;
    struct stat st;
    if (fstatat(directory.get(), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      unlinkat(directory.get(), item->d_name, 0);
    }
  }
  closedir(listing);
  // The lock goes with the descriptor.
}

void RemovePendingFileOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // A handler that only notes its signal returns: the call it broke into
  // goes on.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

}  // namespace qv
