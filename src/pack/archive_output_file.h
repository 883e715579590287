// The archive being written: a new file beside its final path, renamed over
// that path only by Commit, so a failed run never leaves a broken archive or
// clobbers an existing one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class ArchiveOutputFile {
 public:
  // Creates the temporary file in the directory of `final_path`. Throws
  // PackError when it cannot be created or `final_path` is a directory.
  explicit ArchiveOutputFile(const std::string& final_path);
  // Removes the temporary file unless Commit succeeded.
  ~ArchiveOutputFile();
  ArchiveOutputFile(const ArchiveOutputFile&) = delete;
  ArchiveOutputFile& operator=(const ArchiveOutputFile&) = delete;

  // Writes at the current position and moves past the bytes.
  void Write(const void* data, size_t size);
  void Seek(uint64_t offset);
  uint64_t position() const { return position_; }

  // Cuts the file to `size` bytes, puts it on disk and renames it into place.
  void Commit(uint64_t size);

  const std::string& temp_path() const { return temp_path_; }

 private:
  void FlushBuffer();
  [[noreturn]] void Fail(const std::string& what) const;

  std::string final_path_;
  std::string temp_path_;
  int fd_ = -1;
  bool committed_ = false;
  uint64_t position_ = 0;
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::vector<uint8_t> buffer_;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of the archive
// being written before the process ends.
void RemoveTempFileOnInterrupt();

}  // namespace qv
