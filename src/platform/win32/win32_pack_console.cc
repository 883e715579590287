// Standard output and standard error of the packer on Windows, and the
// console behind them.
#include <algorithm>
#include <cstdlib>

#include "platform/pending_archive_name.h"
#include "platform/win32/win32_pack_platform.h"

namespace qv {
namespace {

HANDLE StreamHandle(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// Text in the ANSI code page onto a console, whose own code page may be
// another (the OEM one): as characters, through the wide call. All of
// `count` or nothing.
size_t WriteToConsole(HANDLE handle, const char* data, size_t count) {
  const std::wstring wide = ToWide(std::string_view(data, count));
  size_t done = 0;
  while (done < wide.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 1u << 15));
    DWORD put = 0;
    if (!WriteConsoleW(handle, wide.data() + done, want, &put, nullptr) || put == 0) return 0;
    done += put;
  }
  return count;
}

// Writes all of `data`: onto a console as characters, elsewhere with
// WriteFile, bytes unchanged; how much was taken. `reader_closed` tells
// whether a short write found the pipe's reader gone.
size_t WriteAll(HANDLE handle, const char* data, size_t count, bool& reader_closed) {
  if (count > 0 && IsConsole(handle)) return WriteToConsole(handle, data, count);
  size_t done = 0;
  while (done < count) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, kMaxTransfer));
    DWORD put = 0;
    if (!WriteFile(handle, data + done, want, &put, nullptr) || put == 0) {
      const DWORD error = GetLastError();
      reader_closed = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
                      error == ERROR_PIPE_NOT_CONNECTED;
      break;
    }
    done += put;
  }
  return done;
}

// The console mode found before the terminal's control sequences were
// switched on, put back when the program ends.
HANDLE g_restored_console = nullptr;
DWORD g_restored_mode = 0;

void RestoreConsoleMode() { SetConsoleMode(g_restored_console, g_restored_mode); }

}  // namespace

size_t Win32PackConsole::Write(StandardStream stream, const char* data, size_t count) {
  bool reader_closed = false;
  const size_t done = WriteAll(StreamHandle(stream), data, count, reader_closed);
  if (done < count) reader_closed_[stream == StandardStream::kOutput ? 0 : 1] = reader_closed;
  return done;
}

bool Win32PackConsole::ReaderClosed(StandardStream stream) const {
  return reader_closed_[stream == StandardStream::kOutput ? 0 : 1];
}

bool Win32PackConsole::IsInteractive(StandardStream stream) const {
  return IsConsole(StreamHandle(stream));
}

// A console counts as a terminal when it takes the control sequences that
// the progress line uses (carriage return, erase to the end of the line):
// they are switched on here, and the console's mode is put back at the end.
// Where it cannot take them, nothing is drawn.
bool Win32PackConsole::IsTerminal(StandardStream stream) {
  const HANDLE handle = StreamHandle(stream);
  DWORD mode = 0;
  if (!IsConsole(handle) || !GetConsoleMode(handle, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  if (!SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return false;
  }
  if (g_restored_console == nullptr) {
    g_restored_console = handle;
    g_restored_mode = mode;
    std::atexit(RestoreConsoleMode);
  }
  return true;
}

int Win32PackConsole::TerminalWidth(StandardStream stream) const {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(StreamHandle(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

// The temporary file an interrupt removes, and the lock that makes a step
// of the packer (HoldInterrupts) and the console's control handler take
// turns: the handler runs on a thread of its own and may wait. Both are
// made once and never destroyed, as the handler may run while the process
// ends.
CRITICAL_SECTION& InterruptLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* made = new CRITICAL_SECTION;
    InitializeCriticalSection(made);
    return made;
  }();
  return *lock;
}

std::string& InterruptFile() {
  static auto* path = new std::string;
  return *path;
}

// The temporary files are open with delete sharing, so that deleting the
// name works while one is written; the file goes when the process ends.
// The lock is kept: no step makes another file while the process ends.
// FALSE passes the event on, so the process ends as it otherwise would.
BOOL WINAPI RemoveOnInterrupt(DWORD /*event*/) {
  EnterCriticalSection(&InterruptLock());
  if (!InterruptFile().empty()) DeleteFileA(InterruptFile().c_str());
  return FALSE;
}

}  // namespace

void HoldInterrupts(const std::function<void()>& step) {
  EnterCriticalSection(&InterruptLock());
  try {
    step();
  } catch (...) {
    LeaveCriticalSection(&InterruptLock());
    throw;
  }
  LeaveCriticalSection(&InterruptLock());
}

void SetInterruptFile(const std::string& directory, std::string_view name) {
  std::string& file = InterruptFile();
  file.clear();
  if (name.empty()) return;
  if (!directory.empty()) file = directory + "\\";
  file += name;
}

void Win32PackConsole::RemovePendingArchiveOnInterrupt() {
  SetConsoleCtrlHandler(RemoveOnInterrupt, TRUE);
}

}  // namespace qv
