#include "platform/win32/win32_platform.h"
#include "platform/win32/scoped_handle.h"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/fatal_error.h"
#include "platform/path_text.h"
#include "platform/processor.h"

// The interface's method names, not the ANSI/wide macros of <windows.h>.
#undef CreateFile
#undef CreateDirectory

namespace qv {
namespace {

// One system call moves at most this much, so that counts fit a DWORD.
constexpr DWORD kMaxTransfer = 1u << 30;

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, true};
}

// True when the name's own entry is a reparse point (a symbolic link or a
// junction). The open handle answers for the entry itself on Windows; the
// attributes by name are asked as well, because some Win32 layers report a
// link only in the directory listing.
bool IsReparsePoint(const BY_HANDLE_FILE_INFORMATION& info, const std::string& path) {
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  const DWORD by_name = GetFileAttributesA(path.c_str());
  return by_name != INVALID_FILE_ATTRIBUTES && (by_name & FILE_ATTRIBUTE_REPARSE_POINT);
}

class Win32InputFile : public InputFile {
 public:
  explicit Win32InputFile(ScopedHandle handle) : handle_(std::move(handle)) {}

  // Every read names its offset, so that moving costs no system call and
  // reads from two threads never disturb each other's position.
  size_t Read(void* buffer, size_t count) override {
    const size_t done = ReadAt(buffer, count, position_);
    position_ += done;
    return done;
  }
  bool CanReadAt() const override { return true; }
  size_t ReadAt(void* buffer, size_t count, uint64_t offset) override {
    size_t done = 0;
    while (done < count) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, kMaxTransfer));
      OVERLAPPED at = OverlappedAt(offset + done);
      DWORD got = 0;
      if (!ReadFile(handle_.get(), static_cast<char*>(buffer) + done, want, &got, &at) || got == 0) {
        break;
      }
      done += got;
    }
    return done;
  }
  void Seek(uint64_t offset) override { position_ = offset; }
  uint64_t Size() const override {
    LARGE_INTEGER size;
    return GetFileSizeEx(handle_.get(), &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  }
  FileIdentity Identity() const override {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle_.get(), &info) ? IdentityOf(info) : FileIdentity{};
  }

 private:
  ScopedHandle handle_;
  uint64_t position_ = 0;
};

// The system's words for an error code, without the final full stop and
// line end.
std::string ErrorWords(DWORD error) {
  char buffer[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, buffer, sizeof(buffer), nullptr);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                        buffer[length - 1] == '.' || buffer[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "system error " + std::to_string(error);
  return std::string(buffer, length);
}

class Win32OutputFile : public OutputFile {
 public:
  explicit Win32OutputFile(ScopedHandle handle) : handle_(std::move(handle)) {}

  size_t Write(const void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, kMaxTransfer));
      DWORD put = 0;
      if (!WriteFile(handle_.get(), static_cast<const char*>(buffer) + done, want, &put, nullptr) ||
          put == 0) {
        error_ = put == 0 ? GetLastError() : 0;
        break;
      }
      done += put;
    }
    return done;
  }
  uint64_t Size() const override {
    LARGE_INTEGER size;
    return GetFileSizeEx(handle_.get(), &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  }
  bool CanTruncate() const override { return GetFileType(handle_.get()) == FILE_TYPE_DISK; }
  void Truncate() override {
    LARGE_INTEGER start{};
    if (SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN)) SetEndOfFile(handle_.get());
  }
  std::string ErrorText() const override { return error_ == 0 ? "" : ErrorWords(error_); }
  bool ReaderClosed() const override {
    return error_ == ERROR_NO_DATA || error_ == ERROR_BROKEN_PIPE ||
           error_ == ERROR_PIPE_NOT_CONNECTED;
  }

 private:
  ScopedHandle handle_;
  DWORD error_ = 0;  // of the last short write
};


std::string Join(const std::vector<std::string>& components, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) path += '\\';
    path += components[i];
  }
  return path;
}

// True when the ANSI code page holds the bytes as characters, so that the
// A calls pass on exactly this name and not a replacement character.
bool ConvertsExactly(const std::string& component) {
  if (component.empty()) return true;
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, component.data(),
                             static_cast<int>(component.size()), nullptr, 0) > 0;
}


// Opens the file itself, not what a link at its name points to, for
// looking at it only; every sharing allowed so that nobody is disturbed.
ScopedHandle OpenToLook(const std::string& path) {
  return ScopedHandle(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

ScopedHandle CreateNew(const std::string& path) {
  return ScopedHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
}

// Removes the link at `path` itself; what it points to is left alone.
bool RemoveLink(const std::string& path, bool directory) {
  return directory ? RemoveDirectoryA(path.c_str()) != 0 : DeleteFileA(path.c_str()) != 0;
}

}  // namespace

Win32LeadBytes AnsiLeadBytes() {
  Win32LeadBytes lead{};
  CPINFO info;
  if (GetSystemMetrics(SM_DBCSENABLED) == 0 || !GetCPInfo(CP_ACP, &info)) return lead;
  for (int i = 0; i + 1 < MAX_LEADBYTES && (info.LeadByte[i] != 0 || info.LeadByte[i + 1] != 0);
       i += 2) {
    for (unsigned byte = info.LeadByte[i]; byte <= info.LeadByte[i + 1] && byte < 256; ++byte) {
      lead[byte] = true;
    }
  }
  return lead;
}

std::vector<std::string> CommandLineParameters() {
  std::vector<std::string> words = SplitCommandLine(GetCommandLineA());
  if (!words.empty()) words.erase(words.begin());
  return words;
}

// One directory of the held chain, open for as long as it is held.
struct Win32FileSystem::Held {
  std::string component;
  ScopedHandle handle;
};

Win32FileSystem::Win32FileSystem(const Win32LeadBytes& lead) : lead_(lead) {}

Win32FileSystem::Win32FileSystem(const Win32LeadBytes& lead, const std::string& root)
    : lead_(lead), root_(root) {
  if (!root_.empty() && root_.back() != '\\' && root_.back() != '/' && root_.back() != ':') {
    root_ += '\\';
  }
}

// An ANSI path the A calls can take at all: longer ones are refused before
// any work, which keeps a name of many thousand levels cheap.
bool Win32FileSystem::TooLongBelowRoot(std::string_view path) const {
  return root_.size() + path.size() >= MAX_PATH;
}

Win32FileSystem::~Win32FileSystem() = default;

void Win32FileSystem::ReleaseFrom(size_t depth) {
  // Deepest first, as they were opened the other way.
  while (chain_.size() > depth) chain_.pop_back();
}

std::optional<ArchiveMatch> Win32FileSystem::FindNextArchive(
    const std::string& pattern, const std::optional<std::string>& after) {
  // The search cannot be held open across archives (an archive may make
  // files in the directory it lists), so each call runs it again: the
  // answer is the first file after `after` in the search's own order, which
  // is where the held search would have gone on. Names given once are never
  // given again, so a directory that changes meanwhile cannot make the run
  // go round; when `after` itself has gone, the first name not yet given.
  if (!after) delivered_.clear();
  // A device (NUL, CON, ...) is what Windows finds under such a name in any
  // folder; it is given as the one match, so that its open is refused
  // (only a file on a disk is an archive) rather than the console read.
  const size_t directory_length = ArchiveDirectoryPartLength(pattern, lead_);
  const std::string_view last = std::string_view(pattern).substr(directory_length);
  if (IsDeviceName(last)) {
    if (after) return std::nullopt;
    return ArchiveMatch{std::string(last), pattern};
  }
  WIN32_FIND_DATAA data;
  const ScopedFindHandle search(FindFirstFileA(pattern.c_str(), &data));
  if (!search.valid()) return std::nullopt;
  bool passed = !after.has_value();
  std::optional<std::string> found;
  std::optional<std::string> first_new;
  do {
    const std::string name = data.cFileName;
    // Files only: directories (with "." and "..") and volume labels are left out.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | 0x8)) == 0 &&
        !delivered_.contains(name)) {
      if (passed) {
        found = name;
        break;
      }
      if (!first_new) first_new = name;
    }
    if (after && name == *after) passed = true;
  } while (FindNextFileA(search.get(), &data));
  if (!found && !passed) found = std::move(first_new);
  if (!found) return std::nullopt;
  delivered_.insert(*found);
  std::string path = pattern.substr(0, directory_length) + *found;
  return ArchiveMatch{std::move(*found), std::move(path)};
}

std::unique_ptr<InputFile> Win32FileSystem::OpenForReading(const std::string& path) {
  ScopedHandle handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return nullptr;
  // Only a file on a disk is an archive: never a device or a pipe.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return nullptr;
  return std::make_unique<Win32InputFile>(std::move(handle));
}

std::optional<std::vector<std::string>> Win32FileSystem::Components(std::string_view path) const {
  if (TooLongBelowRoot(path)) return std::nullopt;
  std::vector<std::string> components = SplitOutputPath(path, lead_);
  for (const std::string& component : components) {
    if (IsRefusedComponent(component, lead_) || !ConvertsExactly(component)) return std::nullopt;
  }
  return components;
}

bool Win32FileSystem::KeepsOutputName(std::string_view path) const {
  return TooLongBelowRoot(path) || Components(path).has_value();
}

Win32FileSystem::Walk Win32FileSystem::HoldDirectories(const std::vector<std::string>& components,
                                                       size_t count) {
  size_t depth = 0;
  while (depth < chain_.size() && depth < count && chain_[depth].component == components[depth]) {
    ++depth;
  }
  ReleaseFrom(depth);
  std::string prefix = Join(components, depth);
  for (; depth < count; ++depth) {
    if (depth > 0) prefix += '\\';
    prefix += components[depth];
    // No delete sharing: while the handle is held, the directory can be
    // neither renamed nor removed nor swapped for a link.
    ScopedHandle handle(CreateFileA(Native(prefix).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!handle.valid()) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Walk::kMissing
                                                                            : Walk::kFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info)) return Walk::kFailed;
    if (IsReparsePoint(info, Native(prefix))) return Walk::kLink;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Walk::kNotDirectory;
    chain_.push_back({components[depth], std::move(handle)});
  }
  return Walk::kOk;
}

CreatedFile Win32FileSystem::CreateFile(std::string_view path, const FileIdentity& archive) {
  const std::optional<std::vector<std::string>> components = Components(path);
  if (!components) {
    return {nullptr, TooLongBelowRoot(path) ? CreateRefusal::kFailed : CreateRefusal::kUnsafeName};
  }
  if (components->empty() || components->back().empty()) return {nullptr, CreateRefusal::kFailed};
  switch (HoldDirectories(*components, components->size() - 1)) {
    case Walk::kOk:
      break;
    case Walk::kLink:
      return {nullptr, CreateRefusal::kLinkInPath};
    case Walk::kMissing:
      return {nullptr, CreateRefusal::kNoDirectory};
    case Walk::kNotDirectory:
    case Walk::kFailed:
      return {nullptr, CreateRefusal::kFailed};
  }
  const std::string native = Native(Join(*components, components->size()));
  // A fresh extraction costs one call: a new name is created outright.
  ScopedHandle fresh = CreateNew(native);
  if (fresh.valid()) return {std::make_unique<Win32OutputFile>(std::move(fresh))};
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
    return {nullptr, error == ERROR_PATH_NOT_FOUND ? CreateRefusal::kNoDirectory
                                                   : CreateRefusal::kFailed};
  }
  // The name is taken. Another program may change it between two steps;
  // each step looks again, and a few rounds settle it.
  for (int round = 0; round < 8; ++round) {
    ScopedHandle look = OpenToLook(native);
    if (!look.valid()) {
      const DWORD look_error = GetLastError();
      if (look_error != ERROR_FILE_NOT_FOUND) return {nullptr, CreateRefusal::kFailed};
      ScopedHandle made = CreateNew(native);
      if (made.valid()) return {std::make_unique<Win32OutputFile>(std::move(made))};
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return {nullptr, CreateRefusal::kFailed};
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(look.get(), &info)) return {nullptr, CreateRefusal::kFailed};
    if (IsReparsePoint(info, native)) {
      // The link itself goes; whatever it points to is never opened.
      const bool directory = (GetFileAttributesA(native.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
      look.reset();
      if (!RemoveLink(native, directory)) return {nullptr, CreateRefusal::kFailed};
      continue;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        GetFileType(look.get()) != FILE_TYPE_DISK) {
      return {nullptr, CreateRefusal::kNotRegularFile};
    }
    const FileIdentity identity = IdentityOf(info);
    if (identity.SameAs(archive)) return {nullptr, CreateRefusal::kOpenArchive};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return {nullptr, CreateRefusal::kReadOnly};
    // CreateFileA, always creating with normal attributes, is refused with
    // access denied over a hidden or a system file: so is this creation.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
      return {nullptr, CreateRefusal::kFailed};
    }
    ScopedHandle out(CreateFileA(native.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    if (!out.valid()) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) continue;
      return {nullptr, CreateRefusal::kFailed};
    }
    // What was opened must be what was judged.
    BY_HANDLE_FILE_INFORMATION opened;
    if (!GetFileInformationByHandle(out.get(), &opened) || !IdentityOf(opened).SameAs(identity) ||
        (opened.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
      continue;
    }
    if (opened.nNumberOfLinks > 1) {
      // Another name shares these bytes, maybe outside the current
      // folder: writing through would change that file. The name is
      // deleted and made anew; the other names keep their data.
      CloseHandle(out.release());
      if (!DeleteFileA(native.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return {nullptr, CreateRefusal::kFailed};
      }
      continue;
    }
    if (!SetEndOfFile(out.get())) return {nullptr, CreateRefusal::kFailed};
    return {std::make_unique<Win32OutputFile>(std::move(out))};
  }
  return {nullptr, CreateRefusal::kFailed};
}

bool Win32FileSystem::IsDirectory(std::string_view path) {
  std::optional<std::vector<std::string>> components = Components(path);
  if (!components) return false;
  if (!components->empty() && components->back().empty()) components->pop_back();
  return HoldDirectories(*components, components->size()) == Walk::kOk;
}

void Win32FileSystem::CreateDirectory(std::string_view path) {
  std::optional<std::vector<std::string>> components = Components(path);
  if (!components) return;
  if (!components->empty() && components->back().empty()) components->pop_back();
  if (components->empty()) return;
  if (HoldDirectories(*components, components->size() - 1) != Walk::kOk) return;
  last_error_ = CreateDirectoryA(Native(Join(*components, components->size())).c_str(), nullptr)
                    ? 0
                    : GetLastError();
}

std::string Win32FileSystem::CurrentDirectory() const {
  if (!root_.empty()) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(root_.c_str(), MAX_PATH, full, nullptr);
    std::string text = length > 0 && length < MAX_PATH ? std::string(full, length) : root_;
    while (text.size() > 3 && text.back() == '\\') text.pop_back();
    return text;
  }
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return std::string();
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

std::optional<std::vector<std::string>> Win32FileSystem::HoldParents(std::string_view path,
                                                                     Walk& walk) {
  std::optional<std::vector<std::string>> components = Components(path);
  walk = Walk::kFailed;
  if (!components || components->empty() || components->back().empty()) return std::nullopt;
  walk = HoldDirectories(*components, components->size() - 1);
  if (walk != Walk::kOk) return std::nullopt;
  return components;
}

CreatedFile Win32FileSystem::CreateNewFile(std::string_view path) {
  Walk walk;
  const auto components = HoldParents(path, walk);
  if (!components) {
    last_error_ = ERROR_INVALID_NAME;
    switch (walk) {
      case Walk::kLink:
        return {nullptr, CreateRefusal::kLinkInPath};
      case Walk::kMissing:
        return {nullptr, CreateRefusal::kNoDirectory};
      default:
        return {nullptr, KeepsOutputName(path) ? CreateRefusal::kFailed
                                               : CreateRefusal::kUnsafeName};
    }
  }
  // Delete sharing, as for the packer's archive: an interrupt removes the
  // name of a file still being written.
  ScopedHandle made(CreateFileA(Native(Join(*components, components->size())).c_str(),
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (made.valid()) return {std::make_unique<Win32OutputFile>(std::move(made))};
  last_error_ = GetLastError();
  if (last_error_ == ERROR_FILE_EXISTS || last_error_ == ERROR_ALREADY_EXISTS) {
    return {nullptr, CreateRefusal::kExists};
  }
  return {nullptr, last_error_ == ERROR_PATH_NOT_FOUND ? CreateRefusal::kNoDirectory
                                                       : CreateRefusal::kFailed};
}

OutputNameHolder Win32FileSystem::QueryOutputName(std::string_view path,
                                                  const FileIdentity& archive) {
  Walk walk;
  const auto components = HoldParents(path, walk);
  if (!components) {
    if (walk == Walk::kLink) return OutputNameHolder::kLinkInPath;
    return walk == Walk::kMissing ? OutputNameHolder::kNothing : OutputNameHolder::kUnknown;
  }
  const std::string native = Native(Join(*components, components->size()));
  ScopedHandle look = OpenToLook(native);
  if (!look.valid()) {
    last_error_ = GetLastError();
    return last_error_ == ERROR_FILE_NOT_FOUND ? OutputNameHolder::kNothing
                                               : OutputNameHolder::kUnknown;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(look.get(), &info)) return OutputNameHolder::kUnknown;
  if (IsReparsePoint(info, native)) return OutputNameHolder::kLink;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(look.get()) != FILE_TYPE_DISK) {
    return OutputNameHolder::kNotRegularFile;
  }
  if (IdentityOf(info).SameAs(archive)) return OutputNameHolder::kOpenArchive;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return OutputNameHolder::kReadOnlyFile;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
    return OutputNameHolder::kHiddenOrSystem;
  }
  return OutputNameHolder::kFile;
}

MoveOutcome Win32FileSystem::MoveOutputFile(std::string_view from, std::string_view to,
                                            bool replace) {
  Walk walk;
  const auto from_components = HoldParents(from, walk);
  const auto to_components = HoldParents(to, walk);
  if (!from_components || !to_components) {
    last_error_ = ERROR_INVALID_NAME;
    return MoveOutcome::kFailed;
  }
  const std::string source = Native(Join(*from_components, from_components->size()));
  const std::string target = Native(Join(*to_components, to_components->size()));
  if (MoveFileExA(source.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    return MoveOutcome::kMoved;
  }
  last_error_ = GetLastError();
  if (!replace && (last_error_ == ERROR_ALREADY_EXISTS || last_error_ == ERROR_FILE_EXISTS)) {
    return MoveOutcome::kExists;
  }
  return MoveOutcome::kFailed;
}

bool Win32FileSystem::RemoveOutputFile(std::string_view path) {
  Walk walk;
  const auto components = HoldParents(path, walk);
  if (components &&
      DeleteFileA(Native(Join(*components, components->size())).c_str())) {
    return true;
  }
  last_error_ = components ? GetLastError() : ERROR_INVALID_NAME;
  return false;
}

std::string Win32FileSystem::LastErrorText() const {
  return last_error_ == 0 ? "" : ErrorWords(last_error_);
}

bool Win32FileSystem::LastFailureWasNoRoom() const {
  return last_error_ == ERROR_DISK_FULL || last_error_ == ERROR_HANDLE_DISK_FULL;
}

std::unique_ptr<OutputFile> StandardOutputAsFile() {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                       &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return std::make_unique<Win32OutputFile>(ScopedHandle(copy));
}

void* StandardOutputHandle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool Win32ConsoleSink::Interactive() const { return GetFileType(handle_) == FILE_TYPE_CHAR; }

unsigned long Win32ConsoleSink::WriteAll(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size() - done, kMaxTransfer));
    DWORD put = 0;
    const bool written = WriteFile(handle_, text.data() + done, want, &put, nullptr) != 0;
    if (!written || put == 0) {
      // A write that stores nothing without an error is a full disk.
      const unsigned long error = written ? 101 : GetLastError();
      return error == 0 ? 101 : error;
    }
    done += put;
  }
  return 0;
}

std::string Win32ConsoleErrorText(unsigned long error) {
  switch (error) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(error);
  }
}

std::string Win32ProcessInfo::ModuleName() const {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "quenvadrix.exe";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const Win32LeadBytes lead = AnsiLeadBytes();
  for (size_t i = path.size(); i > 0; --i) {
    if ((path[i - 1] == '\\' || path[i - 1] == '/' || path[i - 1] == ':') &&
        !IsTrailByte(path, i - 1, lead)) {
      return path.substr(i);
    }
  }
  return path;
}

uint32_t Win32ProcessInfo::CodeOffset(const void* address) const {
  if (address == nullptr) return 0;
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module)) {
    module = GetModuleHandleA(nullptr);
  }
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) -
                               reinterpret_cast<uintptr_t>(module));
}

unsigned ProcessorsAvailable() {
  static const unsigned count = [] {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    unsigned n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
      for (; process_mask != 0; process_mask &= process_mask - 1) ++n;
    }
    if (n == 0) {
      SYSTEM_INFO info;
      GetSystemInfo(&info);
      n = info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
    }
    return n;
  }();
  return count;
}

}  // namespace qv
