// The archive the packer writes, on Windows: where it goes, the temporary
// file beside it, and the move that puts that file in its place.
#include <algorithm>
#include <vector>

#include "platform/pending_archive_name.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_pack_platform.h"

namespace qv {
namespace {

// Attributes a replacing archive takes over from the file it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

void RemoveName(const char* path) { DeleteFileA(path); }

class Win32PendingArchive : public PendingArchive {
 public:
  // The file is made by Open.
  Win32PendingArchive(std::string target, DWORD kept_attributes, bool replace_read_only)
      : target_(std::move(target)),
        kept_attributes_(kept_attributes),
        replace_read_only_(replace_read_only) {}

  // Makes the file at `temp_path`, which an interrupt removes from the
  // moment it exists; false with the system's error code set when it
  // could not be made. Delete sharing lets an interrupt remove the name
  // while the file is open.
  bool Open(std::string temp_path) {
    return name_.Make(std::move(temp_path), [this](const std::string& path) {
      handle_.reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      return handle_.valid();
    });
  }
  Win32PendingArchive(const Win32PendingArchive&) = delete;
  Win32PendingArchive& operator=(const Win32PendingArchive&) = delete;

  bool WriteAt(const void* data, size_t count, uint64_t offset) override {
    DWORD error = 0;
    if (TransferAt(handle_.get(), static_cast<const uint8_t*>(data), count, offset, WriteFile,
                   error) == count) {
      return true;
    }
    error_ = error != 0 ? error : ERROR_DISK_FULL;
    return false;
  }

  // Large reads and writes: the source's own reads go straight into the
  // buffer, and each write is one call.
  CopyFailure CopyFrom(ReadableFile& source, uint64_t source_offset, uint64_t count,
                       uint64_t offset) override {
    const CopyFailure failure = CopyThroughBuffer(source, source_offset, count, *this, offset);
    if (failure == CopyFailure::kRead) error_ = 0;
    return failure;
  }

  CommitFailure Commit(uint64_t size) override {
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle_.get(), end, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handle_.get()) || !FlushFileBuffers(handle_.get())) {
      return Failure(CommitFailure::kWrite);
    }
    if (!handle_.Close()) return Failure(CommitFailure::kWrite);
    // A read-only file cannot be moved over: where the packer allows it to
    // be replaced, it is made writable first and read-only again after.
    const DWORD old = GetFileAttributesA(target_.c_str());
    const bool cleared = replace_read_only_ && old != INVALID_FILE_ATTRIBUTES &&
                         (old & FILE_ATTRIBUTE_READONLY) != 0;
    if (cleared) SetFileAttributesA(target_.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
    DWORD error = 0;
    if (!name_.Keep([&](const std::string& path) {
          if (MoveFileExA(path.c_str(), target_.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
          }
          error = GetLastError();
          return false;
        })) {
      if (cleared) SetFileAttributesA(target_.c_str(), old);
      error_ = error;
      return CommitFailure::kCreate;
    }
    if (kept_attributes_ != 0) {
      SetFileAttributesA(target_.c_str(), kept_attributes_ | FILE_ATTRIBUTE_ARCHIVE);
    }
    return CommitFailure::kNone;
  }

  std::string ErrorText() const override { return error_ == 0 ? "" : SystemWords(error_); }
  // Windows has no limit on the size of the files a process makes.
  bool PastSizeLimit() const override { return false; }

 private:
  CommitFailure Failure(CommitFailure step) {
    error_ = GetLastError();
    return step;
  }

  PendingName name_{RemoveName};
  ScopedHandle handle_;  // closed before the name is removed
  std::string target_;
  DWORD kept_attributes_;
  bool replace_read_only_;
  DWORD error_ = 0;
};

}  // namespace

void RemoveStaleFilesIn(const std::string& folder,
                        const std::function<bool(std::string_view name)>& stale) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !stale(found.cFileName)) {
      continue;
    }
    const HANDLE file = CreateFileA((folder + found.cFileName).c_str(), GENERIC_READ | DELETE, 0,
                                    nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

ArchiveDestination Win32ArchiveOutput::FindArchiveDestination(const std::string& path) const {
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
  const ScopedHandle existing(OpenFollowing(result.target));
  if (existing.valid()) {
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(existing.get(), &info);
    const DWORD found = attributes != INVALID_FILE_ATTRIBUTES ? attributes : info.dwFileAttributes;
    result.kind = KindOf(existing.get(), found);
    if (result.kind == PathKind::kFile) {
      result.read_only = (found & FILE_ATTRIBUTE_READONLY) != 0;
      result.permissions = found & kKeptAttributes;
    }
  }
  return result;
}

PendingCreation Win32ArchiveOutput::CreatePendingArchive(const ArchiveDestination& destination,
                                                         const PendingArchiveOptions& options) {
  PendingCreation result;
  const std::string directory = DirectoryWithSeparator(destination.target);
  if (options.stale_name) RemoveStaleFilesIn(directory, options.stale_name);
  // Named beside the target, so that moving it there is one step on one
  // volume.
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    auto file = std::make_unique<Win32PendingArchive>(
        destination.target, destination.permissions, options.replace_read_only);
    if (file->Open(directory + options.temp_name())) {
      result.file = std::move(file);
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

}  // namespace qv
