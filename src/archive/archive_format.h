// The archive format: a 16-byte header, a directory of variable-length
// records, and each entry's data, stored or as one zlib stream. Everything is
// little-endian and parsed from bytes, never from file handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_order.h"

namespace qv {

inline constexpr uint32_t kArchiveMagic = 0x3452575A;  // "ZWR4"
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kRecordFixedSize = 16;
// The fixed fields plus at least the name's zero byte.
inline constexpr size_t kMinRecordSize = kRecordFixedSize + 1;

struct ArchiveHeader {
  uint32_t magic = 0;
  uint32_t archive_size = 0;
  uint32_t directory_size = 0;
  uint32_t entry_count = 0;
};

// One directory record; `name` points into the directory block.
struct DirectoryEntry {
  uint32_t record_size = 0;
  uint32_t unpacked_size = 0;
  uint32_t packed_size = 0;
  uint32_t data_offset = 0;
  std::string_view name;
};


// Parses kHeaderSize bytes.
ArchiveHeader ParseHeader(const uint8_t* bytes);

// What is wrong with the first damaged record of a directory block.
enum class RecordFault {
  kNone,               // all records are sound
  kDirectoryEnds,      // fewer than kMinRecordSize bytes are left for the record
  kRecordTooShort,     // RecordSize is below kMinRecordSize
  kRecordPastEnd,      // RecordSize reaches past the end of the block
  kNameUnterminated,   // no zero byte ends the name inside the record
};

struct DirectoryCheck {
  RecordFault fault = RecordFault::kNone;
  uint32_t index = 0;     // 0-based number of the damaged record
  uint64_t position = 0;  // its offset in the block
  uint32_t record_size = 0;  // its RecordSize, when the field could be read
};

// Walks `entry_count` records and stops at the first damaged one; the
// records before it are sound.
DirectoryCheck CheckDirectory(const uint8_t* block, size_t size, uint32_t entry_count);

// True when `entry_count` records lie inside the block: each at least
// kMinRecordSize long, within the block, with its name's zero byte inside
// its own record. Checked before any entry is processed.
bool ValidateDirectory(const uint8_t* block, size_t size, uint32_t entry_count);

// Decodes the record at `offset`; the directory must have been validated.
DirectoryEntry ParseRecord(const uint8_t* block, size_t offset);

}  // namespace qv
