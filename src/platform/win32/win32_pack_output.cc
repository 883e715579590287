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

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.identity = {info.dwVolumeSerialNumber,
                    (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, true};
  stamp.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.modified = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                        info.ftLastWriteTime.dwLowDateTime);
  return stamp;
}

// The stamp of the file `path` leads to; false when it cannot be asked.
bool StampOfPath(const std::string& path, FileStamp& stamp) {
  const ScopedHandle handle(OpenFollowing(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return false;
  stamp = StampOf(info);
  return true;
}

// The hold is a mutex named after the archive's full path, not a handle on
// the archive: no file can be moved over one that another process has open,
// so a handle would keep the holder itself from putting the new archive in
// place while others wait. The system lets go of the mutex of a process that
// ends (the next owner is told it was abandoned, and takes it all the same).
class Win32ArchiveLock : public ArchiveLock {
 public:
  Win32ArchiveLock(ScopedHandle mutex, const FileStamp& stamp)
      : mutex_(std::move(mutex)), stamp_(stamp) {}
  ~Win32ArchiveLock() override { ReleaseMutex(mutex_.get()); }
  const FileStamp& stamp() const override { return stamp_; }

 private:
  ScopedHandle mutex_;
  FileStamp stamp_;
};

// The mutex's name for the file at `path`: one name for every spelling of
// its path (relative or full, short or long names, any letter case).
std::string LockName(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  DWORD length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(length < full.size() ? length : 0);
  std::string long_name(full.size() + MAX_PATH, '\0');
  const DWORD long_length = GetLongPathNameA(full.c_str(), long_name.data(),
                                              static_cast<DWORD>(long_name.size()));
  if (long_length > 0 && long_length < long_name.size()) {
    long_name.resize(long_length);
    full = long_name;
  }
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the name, ASCII case folded
  for (const char c : full) {
    const char folded = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    hash = (hash ^ static_cast<uint8_t>(folded)) * 1099511628211ull;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "Global\\quenvadrix-pack-archive-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
  return name;
}

class Win32PendingArchive : public PendingArchive {
 public:
  // The file is made by Open.
  Win32PendingArchive(std::string target, DWORD kept_attributes,
                      const PendingArchiveOptions& options)
      : target_(std::move(target)), kept_attributes_(kept_attributes), options_(options) {}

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
  CopyFailure CopyFrom(InputFile& source, uint64_t source_offset, uint64_t count,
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
    if (options_.expected_target) {
      FileStamp now;
      if (!StampOfPath(target_, now) || !now.SameAs(*options_.expected_target)) {
        error_ = 0;
        return CommitFailure::kChanged;
      }
    }
    // A read-only file cannot be moved over: where the packer allows it to
    // be replaced, it is made writable first and read-only again after.
    const DWORD old = GetFileAttributesA(target_.c_str());
    const bool cleared = options_.replace_read_only && old != INVALID_FILE_ATTRIBUTES &&
                         (old & FILE_ATTRIBUTE_READONLY) != 0;
    if (cleared) SetFileAttributesA(target_.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
    DWORD error = 0;
    if (!name_.Keep([&](const std::string& path) {
          if (MoveIntoPlace(path)) return true;
          error = GetLastError();
          return false;
        })) {
      if (cleared) SetFileAttributesA(target_.c_str(), old);
      if (options_.no_replace &&
          (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
        error_ = 0;
        return CommitFailure::kChanged;
      }
      error_ = error;
      return CommitFailure::kCreate;
    }
    if (kept_attributes_ != 0) {
      SetFileAttributesA(target_.c_str(), kept_attributes_ | FILE_ATTRIBUTE_ARCHIVE);
    }
    return CommitFailure::kNone;
  }

  std::string ErrorText() const override { return error_ == 0 ? "" : SystemWords(error_); }

 private:
  CommitFailure Failure(CommitFailure step) {
    error_ = GetLastError();
    return step;
  }

  // No file can be moved over one that is open anywhere, and others open
  // an archive for a moment (a run that looks at it before it waits for
  // the hold, a virus scanner, a file manager's preview): such a refusal
  // is asked again for a while before it counts. False with the last
  // error set.
  bool MoveIntoPlace(const std::string& path) const {
    const DWORD flags =
        (options_.no_replace ? 0 : MOVEFILE_REPLACE_EXISTING) | MOVEFILE_WRITE_THROUGH;
    for (int attempt = 0;; ++attempt) {
      if (MoveFileExA(path.c_str(), target_.c_str(), flags)) return true;
      const DWORD error = GetLastError();
      if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
          attempt == kMoveAttempts) {
        SetLastError(error);
        return false;
      }
      Sleep(kMoveRetryMilliseconds);
    }
  }

  static constexpr int kMoveAttempts = 100;
  static constexpr DWORD kMoveRetryMilliseconds = 20;

  PendingName name_{RemoveName};
  ScopedHandle handle_;  // closed before the name is removed
  std::string target_;
  DWORD kept_attributes_;
  PendingArchiveOptions options_;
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

LockAttempt Win32ArchiveOutput::TryLockArchive(const std::string& target) {
  LockAttempt result;
  if (GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    result.outcome = IsNotFound(error) ? LockOutcome::kMissing : LockOutcome::kFailed;
    result.error = SystemWords(error);
    return result;
  }
  ScopedHandle mutex(CreateMutexA(nullptr, FALSE, LockName(target).c_str()));
  if (!mutex.valid()) {
    result.error = SystemWords(GetLastError());
    return result;
  }
  const DWORD waited = WaitForSingleObject(mutex.get(), 0);
  if (waited == WAIT_TIMEOUT) {
    result.outcome = LockOutcome::kHeld;
    return result;
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    result.error = SystemWords(GetLastError());
    return result;
  }
  // Read once the hold is ours: the run before may have replaced the file.
  FileStamp stamp;
  const bool found = StampOfPath(target, stamp);
  auto lock = std::make_unique<Win32ArchiveLock>(std::move(mutex), stamp);
  if (!found) {
    result.outcome = LockOutcome::kMissing;
    return result;  // the hold ends with `lock`
  }
  result.outcome = LockOutcome::kLocked;
  result.lock = std::move(lock);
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
    auto file = std::make_unique<Win32PendingArchive>(destination.target,
                                                      destination.permissions, options);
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
