/*
 * Decodes the little-endian header and directory records from raw bytes, and checks a directory
 * block before any record in it is parsed. CheckDirectory walks the records by their RecordSize
 * and stops at the first damaged one, saying why. ValidateDirectory reduces that to yes or no, and
 * ParseRecord relies on a yes.
 */
#include "archive/archive_format.h"

#include <cstring>

namespace qv {

ArchiveHeader ParseHeader(const uint8_t* bytes) {
  ArchiveHeader header;
  header.magic = LoadLittleEndian32(bytes);
  header.archive_size = LoadLittleEndian32(bytes + 4);
  header.directory_size = LoadLittleEndian32(bytes + 8);
  header.entry_count = LoadLittleEndian32(bytes + 12);
  return header;
}

DirectoryCheck CheckDirectory(const uint8_t* block, size_t size, uint32_t entry_count) {
  DirectoryCheck check;
  uint64_t position = 0;
  // Every record takes at least kMinRecordSize bytes, so a count that cannot
  // fit fails after at most size / kMinRecordSize steps.
  for (uint32_t i = 0; i < entry_count; ++i) {
    check.index = i;
    check.position = position;
    // This subtraction cannot wrap: position grows only by record sizes already shown to fit, so
    // it never exceeds size.
    if (size - position < kMinRecordSize) {
      check.fault = RecordFault::kDirectoryEnds;
      return check;
    }
    const uint32_t record_size = LoadLittleEndian32(block + position);
    check.record_size = record_size;
    if (record_size < kMinRecordSize) {
      check.fault = RecordFault::kRecordTooShort;
      return check;
    }
    if (record_size > size - position) {
      check.fault = RecordFault::kRecordPastEnd;
      return check;
    }
    const uint8_t* name = block + position + kRecordFixedSize;
    // Only this record's bytes after the fixed fields are searched, so ParseRecord's strlen stops
    // inside the record. For example, RecordSize 17 leaves one byte, and it must be zero.
    if (std::memchr(name, 0, record_size - kRecordFixedSize) == nullptr) {
      check.fault = RecordFault::kNameUnterminated;
      return check;
    }
    position += record_size;
  }
  // A sound directory gives a fresh check, so index and position read zero, not the last record's
  // values.
  return DirectoryCheck{};
}

bool ValidateDirectory(const uint8_t* block, size_t size, uint32_t entry_count) {
  return CheckDirectory(block, size, entry_count).fault == RecordFault::kNone;
}

DirectoryEntry ParseRecord(const uint8_t* block, size_t offset) {
  const uint8_t* record = block + offset;
  DirectoryEntry entry;
  entry.record_size = LoadLittleEndian32(record);
  entry.unpacked_size = LoadLittleEndian32(record + 4);
  entry.packed_size = LoadLittleEndian32(record + 8);
  entry.data_offset = LoadLittleEndian32(record + 12);
  const char* name = reinterpret_cast<const char*>(record + kRecordFixedSize);
  entry.name = std::string_view(name, std::strlen(name));
  return entry;
}

}  // namespace qv
