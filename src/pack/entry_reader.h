// An entry's unpacked data, read in order from an open archive, with what
// is wrong with them found on the way: for diff, which compares entries by
// their data, and for update --changed-only, which compares them with files.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack/archive_inspect.h"
#include "platform/pack_platform.h"

namespace qv {

class EntryReader {
 public:
  // Reads `entry` of the archive open as `file` (at `path`, for messages).
  // The file is moved about by Read; one reader at a time per file.
  EntryReader(InputFile& file, const std::string& path, const InspectedEntry& entry);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Fills `buffer` with the next bytes of the data: `size` of them, fewer
  // only at their end (where damage ends them too). Throws PackError when
  // the archive cannot be read.
  size_t Read(uint8_t* buffer, size_t size);

  // After Read has given fewer bytes than asked: "" for sound data, else
  // what is wrong with them, naming the entry (the compressed data are
  // damaged or cut short, they unpack to another length than UnpackedSize,
  // they lie outside the file).
  const std::string& damage() const { return damage_; }

 private:
  size_t ReadStored(uint8_t* buffer, size_t size);
  size_t Inflate(uint8_t* buffer, size_t size);
  void Damaged(const std::string& what);

  InputFile& file_;
  const std::string& path_;
  const InspectedEntry& entry_;
  uint64_t packed_left_ = 0;  // packed bytes not yet read from the file
  uint64_t position_ = 0;     // where the next packed bytes are in the file
  uint64_t produced_ = 0;     // unpacked bytes given so far
  bool ended_ = false;
  std::string damage_;
  bool inflating_ = false;  // `stream_` is set up
  z_stream stream_{};
  std::vector<uint8_t> input_;
};

// Reads the whole of both and tells whether they hold the same bytes; a
// damaged one never matches. Throws PackError on a read failure.
bool SameData(EntryReader& a, EntryReader& b);

// Reads both sources alongside each other and tells whether they give the
// same bytes to their ends. Each is called as read(buffer, size) and fills
// the buffer, with fewer bytes only at its end; what they throw passes on.
using ReadInto = std::function<size_t(uint8_t* buffer, size_t size)>;
bool SameBytes(const ReadInto& left, const ReadInto& right);

}  // namespace qv
