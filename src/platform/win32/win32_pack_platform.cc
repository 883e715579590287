// The packer's platform services on Windows, over the ANSI ("A") Win32
// calls: paths are in the ANSI code page, as the command line gives them,
// and so are the names the packer writes into archives.
//
// Directories alone are listed with the wide calls: a name that the ANSI
// code page cannot hold comes back from FindFirstFileA with a "?" or a
// look-alike character in its place, which would be packed under a name
// that is not the file's (or name another file). Each listed name is turned
// into the code page here, without look-alikes, and must turn back into the
// same name; one that does not is reported instead of packed.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/pack_platform.h"
#include "platform/path_text.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_platform.h"

namespace qv {
namespace {

// One system call moves at most this much, so that counts fit a DWORD.
constexpr DWORD kMaxTransfer = 1u << 30;
constexpr size_t kReadBufferSize = 1 << 16;
constexpr size_t kOutputBufferSize = 1 << 12;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Attributes a replacing archive takes over from the file it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

const Win32LeadBytes& LeadBytes() {
  static const Win32LeadBytes lead = AnsiLeadBytes();
  return lead;
}

// The system's words for an error code, without the final full stop and
// line end that Windows puts after them.
std::string SystemWords(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string words = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' ||
                            words.back() == '.')) {
    words.pop_back();
  }
  return words.empty() ? "system error " + std::to_string(error) : words;
}

std::string LastErrorText() { return SystemWords(GetLastError()); }

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}


// ---- Path text. "\" and "/" both separate; a "\" that is the second byte
// of a double-byte character does not.

bool IsTrail(std::string_view text, size_t index) { return IsTrailByte(text, index, LeadBytes()); }

bool IsSeparatorAt(std::string_view path, size_t index) {
  return (path[index] == '/' || path[index] == '\\') && !IsTrail(path, index);
}

// The length of the root at the start of `path`: "C:\", "C:", "\\server\share\",
// "\" or "" for a relative path.
size_t RootLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && !LeadBytes()[static_cast<unsigned char>(path[0])]) {
    return path.size() >= 3 && IsSeparatorAt(path, 2) ? 3 : 2;
  }
  if (path.size() >= 2 && IsSeparatorAt(path, 0) && IsSeparatorAt(path, 1)) {
    // A UNC root runs over the server and the share names.
    size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !IsSeparatorAt(path, at)) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && IsSeparatorAt(path, 0) ? 1 : 0;
}

// The index just past the last separator (or the root), 0 when there is none.
size_t FileNameStart(std::string_view path) {
  const size_t root = RootLength(path);
  for (size_t i = path.size(); i > root; --i) {
    if (IsSeparatorAt(path, i - 1)) return i;
  }
  return root;
}

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && (IsSeparatorAt(path, path.size() - 1) || RootLength(path) == path.size());
}

// `directory` and `name` with a "/" between them where one is needed.
std::string Joined(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return EndsWithSeparator(directory) ? directory + name : directory + "/" + name;
}

// The directory part of `path` with its final separator, or "".
std::string DirectoryWithSeparator(const std::string& path) {
  return path.substr(0, FileNameStart(path));
}

// The directory that holds `path`, for a message: "." when it has none.
std::string HoldingDirectory(const std::string& path) {
  std::string directory = DirectoryWithSeparator(path);
  if (directory.empty()) return ".";
  if (directory.size() > RootLength(directory)) directory.pop_back();
  return directory;
}

// ---- Code-page conversions.

std::wstring ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  }
  return wide;
}

// `wide` in the ANSI code page, look-alike characters never used; `exact`
// says whether the text turns back into `wide`. Characters the code page
// lacks become "?", so that the name can still be shown.
std::string ToAnsi(const std::wstring& wide, bool& exact) {
  exact = true;
  if (wide.empty()) return {};
  // The UTF-8 code page takes no flags, and needs none: it holds everything.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int length = WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    exact = false;
    return std::string(wide.size(), '?');
  }
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()), text.data(),
                      length, nullptr, nullptr);
  exact = ToWide(text) == wide;
  return text;
}

// ---- What is at a path.

HANDLE OpenFollowing(const std::string& path) {
  return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

PathStatus NoneStatus(DWORD error, bool link) {
  PathStatus status;
  status.link = link;
  status.not_found = IsNotFound(error);
  status.error = SystemWords(error);
  return status;
}

// What a file opened on `handle` is, from its attributes and its type.
PathKind KindOf(HANDLE handle, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kDirectory;
  return GetFileType(handle) == FILE_TYPE_DISK ? PathKind::kFile : PathKind::kOther;
}

// What `path` leads to, links followed. `link` is whether the name itself
// is a reparse point (a symbolic link or a junction).
PathStatus StatusOf(const std::string& path, bool link) {
  ScopedHandle handle(OpenFollowing(path));
  if (!handle.valid()) return NoneStatus(GetLastError(), link);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info)) return NoneStatus(GetLastError(), link);
  PathStatus status;
  status.link = link;
  status.kind = KindOf(handle.get(), info.dwFileAttributes);
  return status;
}

// The path that a link at `path` ends at, as the system names it; "" when
// it cannot be found (`error` says why).
std::string FinalPath(const std::string& path, DWORD& error) {
  ScopedHandle handle(OpenFollowing(path));
  if (!handle.valid()) {
    error = GetLastError();
    return "";
  }
  std::string final_path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleA(handle.get(), final_path.data(),
                                                   static_cast<DWORD>(final_path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      error = GetLastError();
      return "";
    }
    if (length < final_path.size()) {
      final_path.resize(length);
      break;
    }
    final_path.resize(length);
  }
  // "\\?\C:\dir" and "\\?\UNC\server\share" in the forms the A calls take.
  if (final_path.starts_with("\\\\?\\UNC\\")) return "\\\\" + final_path.substr(8);
  if (final_path.starts_with("\\\\?\\")) return final_path.substr(4);
  return final_path;
}

// The text stored in the link at `path` (its print name, or else its
// substitute name), in the ANSI code page; "" when it cannot be read.
std::string LinkText(const std::string& path) {
  ScopedHandle handle(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!handle.valid()) return "";
  std::vector<uint8_t> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                       static_cast<DWORD>(data.size()), &got, nullptr)) {
    return "";
  }
  // The reparse data: a tag, two lengths, then for a symbolic link four
  // name offsets and lengths and a flags word, for a junction the same
  // without the flags, then the names in UTF-16.
  auto word = [&](size_t at) -> size_t {
    return at + 2 <= got ? size_t{data[at]} | size_t{data[at + 1]} << 8 : 0;
  };
  uint32_t tag = 0;
  if (got < 16) return "";
  std::memcpy(&tag, data.data(), sizeof(tag));
  size_t names;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    names = 20;
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = 16;
  } else {
    return "";
  }
  size_t offset = word(12);
  size_t length = word(14);
  if (length == 0) {
    offset = word(8);
    length = word(10);
  }
  if (names + offset + length > got || length % 2 != 0) return "";
  std::wstring text(length / 2, L'\0');
  std::memcpy(text.data(), data.data() + names + offset, length);
  bool exact = true;
  return ToAnsi(text, exact);
}

// One name of a directory listing, with what it leads to.
DirectoryItem ItemFrom(const std::string& directory, const std::wstring& wide, DWORD attributes) {
  bool exact = true;
  DirectoryItem item;
  item.name = ToAnsi(wide, exact);
  item.path = Joined(directory, item.name);
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!exact) {
    // Shown with "?" for what the code page lacks; never opened.
    item.status.link = link;
    item.status.error = "its name has characters that the ANSI code page (" +
                        std::to_string(GetACP()) + ") cannot hold";
  } else if (link) {
    item.status = StatusOf(item.path, true);
    if (item.status.kind == PathKind::kNone) item.status.link_target = LinkText(item.path);
  } else {
    // From the listing itself: no system call.
    item.status.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory
                       : (attributes & FILE_ATTRIBUTE_DEVICE)  ? PathKind::kOther
                                                               : PathKind::kFile;
  }
  return item;
}

// ---- Reading.

// A file read through a buffer of its own: the archive reader's many small
// reads and short seeks in one region cost no system call each.
class Win32ReadableFile : public ReadableFile {
 public:
  explicit Win32ReadableFile(HANDLE handle) : handle_(handle), buffer_(kReadBufferSize) {}
  ~Win32ReadableFile() override { CloseHandle(handle_); }
  Win32ReadableFile(const Win32ReadableFile&) = delete;
  Win32ReadableFile& operator=(const Win32ReadableFile&) = delete;

  size_t Read(void* buffer, size_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
      if (position_ >= buffered_start_ && position_ < buffered_start_ + buffered_) {
        const size_t at = static_cast<size_t>(position_ - buffered_start_);
        const size_t take = std::min(count - done, buffered_ - at);
        std::memcpy(out + done, buffer_.data() + at, take);
        done += take;
        position_ += take;
        continue;
      }
      if (count - done >= buffer_.size()) {
        // A large read goes straight into the caller's buffer.
        const size_t got = ReadAt(out + done, count - done, position_);
        done += got;
        position_ += got;
        break;
      }
      buffered_start_ = position_;
      buffered_ = ReadAt(buffer_.data(), buffer_.size(), position_);
      if (buffered_ == 0) break;
    }
    return done;
  }

  bool Failed() override { return failed_; }

  bool Seek(uint64_t offset) override {
    position_ = offset;
    failed_ = false;
    return true;
  }

  bool Size(uint64_t& size) override {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle_, &length)) {
      error_ = GetLastError();
      return false;
    }
    size = static_cast<uint64_t>(length.QuadPart);
    return Seek(0);
  }

  std::string ErrorText() override { return SystemWords(error_); }

 private:
  // Reads at `offset` until `count` bytes, the end or a failure.
  size_t ReadAt(uint8_t* buffer, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, kMaxTransfer));
      OVERLAPPED at = OverlappedAt(offset + done);
      DWORD got = 0;
      if (!ReadFile(handle_, buffer + done, want, &got, &at)) {
        error_ = GetLastError();
        failed_ = error_ != ERROR_HANDLE_EOF;
        break;
      }
      if (got == 0) {
        error_ = ERROR_HANDLE_EOF;
        break;
      }
      done += got;
    }
    return done;
  }

  HANDLE handle_;
  std::vector<uint8_t> buffer_;
  uint64_t buffered_start_ = 0;
  size_t buffered_ = 0;
  uint64_t position_ = 0;
  bool failed_ = false;
  DWORD error_ = 0;
};

OpenedFile Opened(HANDLE handle) {
  OpenedFile result;
  result.file = std::make_unique<Win32ReadableFile>(handle);
  return result;
}

OpenedFile OpenFailed(DWORD error) {
  OpenedFile result;
  result.failure = OpenFailure::kFailed;
  result.error = SystemWords(error);
  return result;
}

// ---- The temporary file of the archive, for the interrupt handler.

// A fixed buffer: the handler runs on a thread of its own at any moment.
char g_interrupt_path[MAX_PATH + 1];

// The first byte is set last, so a handler arriving midway sees either no
// path or the whole one.
void SetInterruptPath(const std::string& path) {
  g_interrupt_path[0] = '\0';
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (path.empty() || path.size() >= sizeof(g_interrupt_path)) return;
  std::memcpy(g_interrupt_path + 1, path.c_str() + 1, path.size());
  std::atomic_thread_fence(std::memory_order_seq_cst);
  g_interrupt_path[0] = path[0];
}

// The temporary file is open with delete sharing, so that deleting its name
// works while it is written; the file goes when the process ends. FALSE
// passes the event on, so the process ends as it otherwise would.
BOOL WINAPI RemoveOnInterrupt(DWORD /*event*/) {
  if (g_interrupt_path[0] != '\0') DeleteFileA(g_interrupt_path);
  return FALSE;
}

std::string NewTempName(const std::string& directory, std::string_view prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string name = directory + std::string(prefix);
  for (int i = 0; i < 12; ++i) name += kLetters[device() % (sizeof(kLetters) - 1)];
  return name;
}

// ---- Writing the archive.

class Win32PendingArchive : public PendingArchive {
 public:
  Win32PendingArchive(HANDLE handle, std::string temp_path, std::string target,
                      DWORD kept_attributes)
      : handle_(handle),
        temp_path_(std::move(temp_path)),
        target_(std::move(target)),
        kept_attributes_(kept_attributes) {}
  ~Win32PendingArchive() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!committed_) DeleteFileA(temp_path_.c_str());
    SetInterruptPath("");
  }
  Win32PendingArchive(const Win32PendingArchive&) = delete;
  Win32PendingArchive& operator=(const Win32PendingArchive&) = delete;

  bool WriteAt(const void* data, size_t count, uint64_t offset) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, kMaxTransfer));
      OVERLAPPED at = OverlappedAt(offset + done);
      DWORD put = 0;
      if (!WriteFile(handle_, bytes + done, want, &put, &at)) {
        error_ = GetLastError();
        return false;
      }
      if (put == 0) {
        error_ = ERROR_DISK_FULL;
        return false;
      }
      done += put;
    }
    return true;
  }

  CommitFailure Commit(uint64_t size) override {
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_) ||
        !FlushFileBuffers(handle_)) {
      return Failure(CommitFailure::kWrite);
    }
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) return Failure(CommitFailure::kWrite);
    // A read-only file cannot be moved over; the packer has already been
    // told to replace it (--force), and the new file is read-only again.
    const DWORD old = GetFileAttributesA(target_.c_str());
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesA(target_.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!MoveFileExA(temp_path_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = GetLastError();
      if (old != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(target_.c_str(), old);
      error_ = error;
      return CommitFailure::kCreate;
    }
    committed_ = true;
    SetInterruptPath("");
    if (kept_attributes_ != 0) {
      SetFileAttributesA(target_.c_str(), kept_attributes_ | FILE_ATTRIBUTE_ARCHIVE);
    }
    return CommitFailure::kNone;
  }

  std::string ErrorText() override { return SystemWords(error_); }

 private:
  CommitFailure Failure(CommitFailure step) {
    error_ = GetLastError();
    return step;
  }

  HANDLE handle_;
  std::string temp_path_;
  std::string target_;
  DWORD kept_attributes_;
  bool committed_ = false;
  DWORD error_ = 0;
};

// ---- Standard streams.

HANDLE StreamHandle(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// Writes all of `data` with WriteFile, bytes unchanged; how much was taken.
size_t WriteAll(HANDLE handle, const char* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, kMaxTransfer));
    DWORD put = 0;
    if (!WriteFile(handle, data + done, want, &put, nullptr) || put == 0) break;
    done += put;
  }
  return done;
}

// Standard output, buffered as the C runtime buffers it: by lines on a
// console, in blocks into a file or pipe.
class OutputBuffer {
 public:
  OutputBuffer() : handle_(StreamHandle(StandardStream::kOutput)), by_lines_(IsConsole(handle_)) {
    buffer_.reserve(kOutputBufferSize);
  }

  size_t Write(const char* data, size_t count) {
    buffer_.append(data, count);
    const bool push = by_lines_ ? std::memchr(data, '\n', count) != nullptr
                                : buffer_.size() >= kOutputBufferSize;
    if (push && !Flush()) return 0;
    return count;
  }

  bool Flush() {
    const size_t put = WriteAll(handle_, buffer_.data(), buffer_.size());
    const bool whole = put == buffer_.size();
    buffer_.clear();
    return whole;
  }

 private:
  HANDLE handle_;
  bool by_lines_;
  std::string buffer_;
};

OutputBuffer& StandardOutput() {
  static OutputBuffer output;
  return output;
}

// The console mode found before the terminal's control sequences were
// switched on, put back when the program ends.
HANDLE g_restored_console = nullptr;
DWORD g_restored_mode = 0;

void RestoreConsoleMode() { SetConsoleMode(g_restored_console, g_restored_mode); }

}  // namespace

// ---- Paths

PathStatus QueryPath(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // A device name ("NUL", "CON") has no attributes on some systems, yet
    // opens: it is something, only not a file.
    if (!IsNotFound(error)) return NoneStatus(error, false);
    ScopedHandle device(OpenFollowing(path));
    if (!device.valid()) return NoneStatus(error, false);
    PathStatus status;
    status.kind = PathKind::kOther;
    return status;
  }
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  PathStatus status = StatusOf(path, link);
  if (link && status.kind == PathKind::kNone) status.link_target = LinkText(path);
  return status;
}

std::string PathFileName(const std::string& path) { return path.substr(FileNameStart(path)); }

std::string PathFrom(const std::string& base, const std::string& path) {
  if (base.empty() || RootLength(path) > 0) return path;
  return Joined(base, path);
}

std::string FirstMissingAncestor(const std::string& path) {
  const size_t root = RootLength(path);
  const size_t end = FileNameStart(path);
  for (size_t i = root; i < end; ++i) {
    if (!IsSeparatorAt(path, i)) continue;
    const std::string ancestor = path.substr(0, i);
    if (GetFileAttributesA(ancestor.c_str()) == INVALID_FILE_ATTRIBUTES &&
        IsNotFound(GetLastError())) {
      return ancestor;
    }
  }
  return "";
}

FileIdentity IdentifyPath(const std::string& path) {
  ScopedHandle handle(OpenFollowing(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return {};
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
          true};
}

std::string ListDirectory(const std::string& directory,
                          const std::function<void(const DirectoryItem&)>& visit) {
  const std::wstring pattern = ToWide(Joined(directory, "*"));
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // An empty directory has no names to find, not even "." at a root.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? "" : SystemWords(error);
  }
  DWORD error = ERROR_NO_MORE_FILES;
  for (;;) {
    const std::wstring wide = data.cFileName;
    if (wide != L"." && wide != L"..") visit(ItemFrom(directory, wide, data.dwFileAttributes));
    if (!FindNextFileW(search, &data)) {
      error = GetLastError();
      break;
    }
  }
  FindClose(search);
  return error == ERROR_NO_MORE_FILES ? "" : SystemWords(error);
}

std::string ProbeInputFile(const std::string& path, uint64_t& size) {
  // Opened once now, so that a file that cannot be read is found with the
  // other problems rather than halfway through writing.
  ScopedHandle handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return LastErrorText();
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle.get(), &length)) return LastErrorText();
  size = static_cast<uint64_t>(length.QuadPart);
  return "";
}

// ---- Reading

OpenedFile OpenInputFile(const std::string& path) {
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OpenFailed(GetLastError());
  // Only a file on a disk is read: a pipe or device put in the file's
  // place after the scan is refused on the handle itself.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    OpenedFile result;
    result.failure = OpenFailure::kFailed;
    result.error = "no longer a regular file";
    return result;
  }
  return Opened(handle);
}

// Only a file on a disk is an archive: a device or a pipe in its place is
// refused after opening, which does not wait on either.
OpenedFile OpenArchiveFile(const std::string& path) {
  OpenedFile result;
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      result.failure = OpenFailure::kNotRegularFile;
      return result;
    }
    if (IsNotFound(error)) {
      const size_t start = FileNameStart(path);
      std::string directory = path.substr(0, start);
      if (!directory.empty() && directory.size() > RootLength(directory)) directory.pop_back();
      if (!directory.empty() && GetFileAttributesA(directory.c_str()) == INVALID_FILE_ATTRIBUTES) {
        result.failure = OpenFailure::kMissingDirectory;
        result.directory = directory;
        return result;
      }
    }
    return OpenFailed(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    result.failure = OpenFailure::kNotRegularFile;
    return result;
  }
  return Opened(handle);
}

// ---- Writing the archive

ArchiveDestination FindArchiveDestination(const std::string& path) {
  ArchiveDestination result;
  result.target = path;
  // A link (a reparse point) is followed to the file it ends at, which the
  // system names. One that leads nowhere cannot be followed by name on
  // Windows; it is no file to write, and is refused as such.
  const DWORD own = GetFileAttributesA(path.c_str());
  if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
    DWORD error = 0;
    const std::string final_path = FinalPath(path, error);
    if (final_path.empty()) {
      if (error == ERROR_CANT_RESOLVE_FILENAME) {
        result.link_loop = true;
      } else {
        result.kind = PathKind::kOther;
      }
      return result;
    }
    result.target = final_path;
  }

  const DWORD attributes = GetFileAttributesA(result.target.c_str());
  ScopedHandle existing(OpenFollowing(result.target));
  if (existing.valid()) {
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(existing.get(), &info);
    const DWORD found = attributes != INVALID_FILE_ATTRIBUTES ? attributes : info.dwFileAttributes;
    result.kind = KindOf(existing.get(), found);
    if (result.kind == PathKind::kFile) {
      result.read_only = (found & FILE_ATTRIBUTE_READONLY) != 0;
      result.permissions = found & kKeptAttributes;
    }
    return result;
  }
  result.directory = HoldingDirectory(result.target);
  const DWORD directory = GetFileAttributesA(result.directory.c_str());
  if (directory != INVALID_FILE_ATTRIBUTES) {
    result.directory_kind =
        (directory & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kOther;
  }
  return result;
}

PendingCreation CreatePendingArchive(const ArchiveDestination& destination,
                                     std::string_view temp_prefix) {
  PendingCreation result;
  const std::string directory = DirectoryWithSeparator(destination.target);
  // Named beside the target, so that moving it there is one step on one
  // volume. Delete sharing lets an interrupt remove the name while the file
  // is open.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp_path = NewTempName(directory, temp_prefix);
    const HANDLE handle = CreateFileA(temp_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      // Only a file made here may be removed on an interrupt.
      SetInterruptPath(temp_path);
      result.file = std::make_unique<Win32PendingArchive>(handle, temp_path, destination.target,
                                                          destination.permissions);
      return result;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      result.error = SystemWords(error);
      return result;
    }
  }
  result.error = SystemWords(ERROR_FILE_EXISTS);
  return result;
}

void RemovePendingArchiveOnInterrupt() { SetConsoleCtrlHandler(RemoveOnInterrupt, TRUE); }

// ---- Standard streams and the terminal

size_t WriteStandardStream(StandardStream stream, const char* data, size_t count) {
  if (stream == StandardStream::kOutput) return StandardOutput().Write(data, count);
  return WriteAll(StreamHandle(stream), data, count);
}

bool FlushStandardStream(StandardStream stream) {
  return stream == StandardStream::kOutput ? StandardOutput().Flush() : true;
}

// A console counts as a terminal when it takes the control sequences that
// the progress line uses (carriage return, erase to the end of the line):
// they are switched on here, and the console's mode is put back at the end.
// Where it cannot take them, nothing is drawn.
bool StandardStreamIsTerminal(StandardStream stream) {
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

int StandardStreamTerminalWidth(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(StreamHandle(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace qv
