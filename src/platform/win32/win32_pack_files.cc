// The files and directories the packer packs, and the archives it reads,
// on Windows.
//
// Directories alone are listed with the wide calls: a name that the ANSI
// code page cannot hold comes back from FindFirstFileA with a "?" or a
// look-alike character in its place, which would be packed under a name
// that is not the file's (or name another file). Each listed name is turned
// into the code page here, without look-alikes, and must turn back into the
// same name; one that does not is reported instead of packed.
#include <algorithm>
#include <cstring>
#include <vector>

// Before <windows.h>, whose macros would rename the interface's methods.
#include "platform/platform.h"

#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_pack_platform.h"

namespace qv {
namespace {

constexpr size_t kReadBufferSize = 1 << 16;

// The regular files below the directory `wide`, by the wide calls alone;
// links to directories are not followed.
uint64_t FilesBelow(const std::wstring& wide) {
  WIN32_FIND_DATAW data;
  const ScopedFindHandle search(FindFirstFileW((wide + L"\\*").c_str(), &data));
  if (!search.valid()) return 0;
  uint64_t files = 0;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        files += FilesBelow(wide + L"\\" + name);
      }
    } else if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
      ++files;
    }
  } while (FindNextFileW(search.get(), &data));
  return files;
}

// One name of a directory listing, with what it leads to.
DirectoryItem ItemFrom(const std::string& directory, const std::wstring& wide, DWORD attributes) {
  bool exact = true;
  DirectoryItem item;
  item.name = ToAnsiShown(wide, exact);
  item.path = Joined(directory, item.name);
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!exact) {
    // Shown with "<U+XXXX>" for what the code page lacks; never opened.
    item.status.link = link;
    item.status.name_outside_code_page = true;
    item.status.code_page = GetACP();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
      const std::wstring parent = ToWide(directory);
      item.status.files_below =
          FilesBelow(parent.empty() ? wide : parent + (parent.back() == L'\\' ? L"" : L"\\") + wide);
    }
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

// A file read through a buffer of its own: the archive reader's many small
// reads and short seeks in one region cost no system call each. ReadAt
// names its offset and touches neither the buffer nor the position, so
// another thread may use it meanwhile.
class Win32ReadFile : public InputFile {
 public:
  explicit Win32ReadFile(ScopedHandle handle)
      : handle_(std::move(handle)), buffer_(kReadBufferSize) {}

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
        const size_t got = Fill(out + done, count - done, position_);
        done += got;
        position_ += got;
        break;
      }
      buffered_start_ = position_;
      buffered_ = Fill(buffer_.data(), buffer_.size(), position_);
      if (buffered_ == 0) break;
    }
    return done;
  }

  bool Failed() const override { return failed_; }

  void Seek(uint64_t offset) override {
    position_ = offset;
    failed_ = false;
  }

  uint64_t Size() const override {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle_.get(), &length)) {
      error_ = GetLastError();
      failed_ = true;
      return 0;
    }
    return static_cast<uint64_t>(length.QuadPart);
  }

  std::string ErrorText() const override { return SystemWords(error_); }

  bool CanReadAt() const override { return true; }

  size_t ReadAt(void* buffer, size_t count, uint64_t offset) override {
    DWORD error = 0;
    return TransferAt(handle_.get(), static_cast<uint8_t*>(buffer), count, offset, ReadFile, error);
  }

  FileIdentity Identity() const override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_.get(), &info)) return {};
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            true};
  }

 private:
  // Reads at `offset` until `count` bytes, the end or a failure, which is
  // kept for Failed and ErrorText.
  size_t Fill(uint8_t* buffer, size_t count, uint64_t offset) {
    DWORD error = 0;
    const size_t done = TransferAt(handle_.get(), buffer, count, offset, ReadFile, error);
    if (done < count) {
      error_ = error != 0 ? error : ERROR_HANDLE_EOF;
      failed_ = error_ != ERROR_HANDLE_EOF;
    }
    return done;
  }

  ScopedHandle handle_;
  std::vector<uint8_t> buffer_;
  uint64_t buffered_start_ = 0;
  size_t buffered_ = 0;
  uint64_t position_ = 0;
  mutable bool failed_ = false;
  mutable DWORD error_ = 0;
};

OpenedFile Opened(ScopedHandle handle) {
  OpenedFile result;
  result.file = std::make_unique<Win32ReadFile>(std::move(handle));
  return result;
}

OpenedFile OpenFailed(DWORD error) {
  OpenedFile result;
  result.failure = OpenFailure::kFailed;
  result.not_found = IsNotFound(error);
  result.error = SystemWords(error);
  return result;
}

}  // namespace

PathStatus Win32PackFiles::QueryPath(const std::string& path) const {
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

std::string Win32PackFiles::PathFileName(const std::string& path) const {
  return path.substr(FileNameStart(path));
}

std::string Win32PackFiles::ParentDirectory(const std::string& path) const {
  return DirectoryWithoutSeparator(path);
}

std::string Win32PackFiles::PathFrom(const std::string& base, const std::string& path) const {
  if (base.empty() || RootLength(path) > 0) return WithBackslashes(path);
  return WithBackslashes(Joined(base, path));
}

std::string Win32PackFiles::FirstMissingAncestor(const std::string& path) const {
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

FileIdentity Win32PackFiles::IdentifyPath(const std::string& path) const {
  ScopedHandle handle(OpenFollowing(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return {};
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
          true};
}

std::string Win32PackFiles::ListDirectory(
    const std::string& directory, const std::function<void(const DirectoryItem&)>& visit) const {
  const std::wstring pattern = ToWide(Joined(directory, "*"));
  WIN32_FIND_DATAW data;
  const ScopedFindHandle search(FindFirstFileW(pattern.c_str(), &data));
  if (!search.valid()) {
    const DWORD error = GetLastError();
    // An empty directory has no names to find, not even "." at a root.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? "" : SystemWords(error);
  }
  DWORD error = ERROR_NO_MORE_FILES;
  for (;;) {
    const std::wstring wide = data.cFileName;
    if (wide != L"." && wide != L"..") visit(ItemFrom(directory, wide, data.dwFileAttributes));
    if (!FindNextFileW(search.get(), &data)) {
      error = GetLastError();
      break;
    }
  }
  return error == ERROR_NO_MORE_FILES ? "" : SystemWords(error);
}

std::string Win32PackFiles::ProbeInputFile(const std::string& path, uint64_t& size) const {
  // Opened once now, so that a file that cannot be read is found with the
  // other problems rather than halfway through writing.
  const ScopedHandle handle(CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return SystemWords(GetLastError());
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle.get(), &length)) return SystemWords(GetLastError());
  size = static_cast<uint64_t>(length.QuadPart);
  return "";
}

OpenedFile Win32PackFiles::OpenInputFile(const std::string& path) const {
  ScopedHandle handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) return OpenFailed(GetLastError());
  // Only a file on a disk is read: a pipe or device put in the file's place
  // after the scan is refused on the handle itself.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    OpenedFile refused;
    refused.failure = OpenFailure::kNotRegularFile;
    return refused;
  }
  return Opened(std::move(handle));
}

// Only a file on a disk is an archive: a device or a pipe in its place is
// refused after opening, which does not wait on either.
OpenedFile Win32PackFiles::OpenArchiveFile(const std::string& path) const {
  ScopedHandle handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  OpenedFile refused;
  refused.failure = OpenFailure::kNotRegularFile;
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return refused;
    }
    return OpenFailed(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle.get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return refused;
  }
  return Opened(std::move(handle));
}

bool Win32PackFiles::NamesFoldCase() const { return true; }

}  // namespace qv
