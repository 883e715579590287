// The archive being written: a file that no directory listing shows while
// it is written, or, where the file system cannot do that, one under a name
// that "create" always leaves out. Commit puts it in place of
// the archive in one rename, so a failed or killed run never leaves a broken
// archive, clobbers an existing one or gets packed by the next run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "platform/pack_platform.h"

namespace qv {

class ArchiveOutputFile {
 public:
  // Prepares to write the archive at `final_path`. A symbolic link there is
  // followed: the archive replaces the link's target, and the link stays.
  // An existing archive keeps its permission bits (and, where allowed, its
  // owner); a read-only one is replaced only with `force`. Throws PackError
  // when the target is a directory or another non-regular file, read-only
  // without `force`, in a directory that does not exist, or when the file
  // cannot be created. `platform` must outlive the file.
  ArchiveOutputFile(const PackPlatform& platform, const std::string& final_path, bool force);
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
  void CopyFrom(ReadableFile& source, const std::string& source_path, uint64_t source_offset,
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
  std::unique_ptr<PendingArchive> file_;
  uint64_t position_ = 0;
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::vector<uint8_t> buffer_;
};

}  // namespace qv
