// Writes archives: header, directory, then each entry's data in directory
// order. Used by the tests to build fixtures in code, by the build to make
// the sample archive, and by the packer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_format.h"

namespace qv {

// Compresses `data` as one zlib stream (RFC 1950) at `level` (0 to 9).
std::string CompressZlib(std::string_view data, int level);

// True when an entry must be kept stored: its compressed form is not
// smaller, and equal sizes are read back as "stored" in any case.
inline bool KeepStored(uint64_t file_size, uint64_t compressed_size) {
  return compressed_size >= file_size;
}

// The record size for `name` with no padding after its zero byte.
inline uint32_t RecordSizeFor(std::string_view name) {
  return static_cast<uint32_t>(kRecordFixedSize + name.size() + 1);
}

std::string EncodeHeader(const ArchiveHeader& header);
// Encodes one record; `padding` zero bytes follow the name's zero byte.
std::string EncodeRecord(const DirectoryEntry& entry, size_t padding = 0);

class ArchiveWriter {
 public:
  enum class Method { kAuto, kStore, kCompress };

  // Adds a file; kAuto compresses unless that does not make it smaller.
  void AddFile(std::string name, std::string_view contents, Method method = Method::kAuto,
               int level = 6);
  // Adds an entry with exactly these sizes and data bytes, for fixtures.
  void AddRaw(std::string name, uint32_t unpacked_size, std::string data);

  // The whole archive.
  std::string Finish() const;

 private:
  struct Entry {
    std::string name;
    uint32_t unpacked_size;
    std::string data;
  };
  std::vector<Entry> entries_;
};

}  // namespace qv
