// The archive being written: a file that no directory listing shows while
// it is written, or, where the file system cannot do that, one under a name
// that "create" always leaves out. Commit puts it in place of
// the archive in one rename, so a failed or killed run never leaves a broken
// archive, clobbers an existing one or gets packed by the next run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "platform/pack_platform.h"

namespace qv {

// How long a run that changes an archive waits while another run holds it.
inline constexpr std::chrono::milliseconds kArchiveLockWait{5000};

// What a new archive may replace when it is moved into place, so that two
// runs never lose each other's work. For a new archive nothing may have
// appeared at the name meanwhile. For a replaced one the archive is held
// against other runs of the packer from before it is read until the new
// one is in place, and it must still be the very file that was read when
// the new one is moved over it (a program that ignores the hold is caught
// there).
class ArchiveGuard {
 public:
  // An archive made anew: nothing may be at `path` when it is put there.
  static ArchiveGuard ForNewArchive(const std::string& path);
  // An archive replaced: takes the hold on what `path` leads to, asking
  // again until `wait` has passed while another run has it (then throws
  // PackError). Nothing is held where nothing is at the path or the system
  // cannot hold the file: the run goes on and finds what is there itself.
  // `doing` names the change in a failure ("updated", "replaced").
  static ArchiveGuard ForReplacedArchive(const PackPlatform& platform, const std::string& path,
                                         std::chrono::milliseconds wait, std::string doing);

  // The rules for the move into place.
  void Apply(PendingArchiveOptions& options) const;
  // The failure when the rules stopped the move.
  std::string ChangedText() const;

 private:
  ArchiveGuard(std::string path, std::string doing) : path_(std::move(path)), doing_(std::move(doing)) {}

  std::string path_;
  std::string doing_;
  bool new_archive_ = false;
  std::unique_ptr<ArchiveLock> lock_;
};

class ArchiveOutputFile {
 public:
  // Prepares to write the archive at `final_path`. A symbolic link there is
  // followed: the archive replaces the link's target, and the link stays.
  // An existing archive keeps its permission bits (and, where allowed, its
  // owner); a read-only one is replaced only with `force`. Throws PackError
  // when the target is a directory or another non-regular file, read-only
  // without `force`, in a directory that does not exist, or when the file
  // cannot be created. `platform` must outlive the file.
  // `guard` (which must outlive the file) says what the archive may
  // replace; without one, whatever is at the target.
  ArchiveOutputFile(const PackPlatform& platform, const std::string& final_path, bool force,
                    const ArchiveGuard* guard = nullptr);
  // Removes the unfinished file unless Commit succeeded.
  ~ArchiveOutputFile();
  ArchiveOutputFile(const ArchiveOutputFile&) = delete;
  ArchiveOutputFile& operator=(const ArchiveOutputFile&) = delete;

  // Writes at the current position and moves past the bytes.
  void Write(const void* data, size_t size);
  void Seek(uint64_t offset);
  // Copies `count` bytes of `source` from its byte `source_offset` to the
  // current position and moves past them. `source_path` names the source in
  // a failure.
  void CopyFrom(InputFile& source, const std::string& source_path, uint64_t source_offset,
                uint64_t count);
  uint64_t position() const { return position_; }

  // Writes the header and the directory `records` at the start, over the
  // `directory_size` bytes left for them, for an archive that ends at the
  // current position; returns that size, for Commit.
  uint64_t WriteHead(uint64_t directory_size, const std::vector<DirectoryEntry>& records);

  // Cuts the file to `size` bytes, puts it on disk and moves it into place.
  void Commit(uint64_t size);

  // The path the archive is written to (the link's target for a link).
  const std::string& target_path() const { return target_path_; }

 private:
  void FlushBuffer();
  [[noreturn]] void Fail(const std::string& what) const;

  std::string final_path_;
  std::string target_path_;
  const ArchiveGuard* guard_;
  std::unique_ptr<PendingArchive> file_;
  uint64_t position_ = 0;
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::vector<uint8_t> buffer_;
};

}  // namespace qv
