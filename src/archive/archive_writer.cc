/*
 * Builds archives in memory. AddFile and AddRaw collect entries, and Finish writes header,
 * directory and data into one string, deriving each record's data offset from the entries before
 * it. EncodeHeader and EncodeRecord write fields in the same order the parser reads them.
 */
#include "archive/archive_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace qv {

std::string CompressZlib(std::string_view data, int level) {
  // compress2 takes bound as the buffer's capacity and writes back the stream's real length, which
  // the resize below keeps.
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  std::string out(bound, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                level) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  out.resize(bound);
  return out;
}

std::string EncodeHeader(const ArchiveHeader& header) {
  std::string out(kHeaderSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  StoreLittleEndian32(p, header.magic);
  StoreLittleEndian32(p + 4, header.archive_size);
  StoreLittleEndian32(p + 8, header.directory_size);
  StoreLittleEndian32(p + 12, header.entry_count);
  return out;
}

std::string EncodeRecord(const DirectoryEntry& entry, size_t padding) {
  std::string out(kRecordFixedSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  StoreLittleEndian32(p, entry.record_size);
  StoreLittleEndian32(p + 4, entry.unpacked_size);
  StoreLittleEndian32(p + 8, entry.packed_size);
  StoreLittleEndian32(p + 12, entry.data_offset);
  out.append(entry.name);
  out.push_back('\0');
  out.append(padding, '\0');
  return out;
}

void ArchiveWriter::AddFile(std::string name, std::string_view contents, Method method,
                            int level) {
  std::string data(contents);
  if (method != Method::kStore) {
    std::string packed = CompressZlib(contents, level);
    // kCompress keeps the zlib form even when it is larger. kAuto keeps it only when strictly
    // smaller: 100 bytes that pack to 100 stay stored.
    if (method == Method::kCompress || !KeepStored(contents.size(), packed.size())) {
      data = std::move(packed);
    }
  }
  // unpacked_size is the original length in every case, so a stored entry's packed size equals it.
  entries_.push_back({std::move(name), static_cast<uint32_t>(contents.size()), std::move(data)});
}

void ArchiveWriter::AddRaw(std::string name, uint32_t unpacked_size, std::string data) {
  entries_.push_back({std::move(name), unpacked_size, std::move(data)});
}

std::string ArchiveWriter::Finish() const {
  uint64_t directory_size = 0;
  // The directory is sized first because the first data offset is kHeaderSize plus the whole
  // directory. For example, two 3-byte names give records of 16 + 3 + 1 = 20 bytes each, so the
  // data starts at 16 + 40 = 56.
  for (const Entry& e : entries_) directory_size += RecordSizeFor(e.name);
  uint64_t offset = kHeaderSize + directory_size;
  std::string directory;
  for (const Entry& e : entries_) {
    DirectoryEntry record;
    record.record_size = RecordSizeFor(e.name);
    record.unpacked_size = e.unpacked_size;
    record.packed_size = static_cast<uint32_t>(e.data.size());
    record.data_offset = static_cast<uint32_t>(offset);
    record.name = e.name;
    directory += EncodeRecord(record);
    offset += e.data.size();
  }
  ArchiveHeader header;
  header.magic = kArchiveMagic;
  // archive_size is where the last entry's data ends, cut to 32 bits like the offsets.
  header.archive_size = static_cast<uint32_t>(offset);
  header.directory_size = static_cast<uint32_t>(directory_size);
  header.entry_count = static_cast<uint32_t>(entries_.size());
  std::string out = EncodeHeader(header) + directory;
  for (const Entry& e : entries_) out += e.data;
  return out;
}

}  // namespace qv
