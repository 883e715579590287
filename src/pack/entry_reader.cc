/*
 * Reads an entry's unpacked bytes in order and compares two byte sources. Stored data are copied
 * straight from the file, and compressed data go through zlib's inflate. EntryReader keeps its own
 * file offset and count of packed bytes left, and it seeks before every read. Damage found on the
 * way ends the data and is kept as text. A failed read, or a zlib setup or memory failure, throws
 * PackError instead.
 */
#include "pack/entry_reader.h"

#include <algorithm>
#include <cstring>

#include "pack/pack_error.h"

namespace qv {
namespace {

// 262144 bytes of compressed input per refill; only compressed entries allocate it.
constexpr size_t kInputSize = size_t{1} << 18;
constexpr size_t kCompareSize = size_t{1} << 16;

// False when the system refused the move.
bool SeekTo(InputFile& file, uint64_t offset) {
  file.Seek(offset);
  return !file.Failed();
}

std::string Label(const InspectedEntry& entry) {
  return "entry " + std::to_string(entry.number) + " " + Quoted(entry.name);
}

}  // namespace

EntryReader::EntryReader(InputFile& file, const std::string& path, const InspectedEntry& entry)
    : file_(file),
      path_(path),
      entry_(entry),
      packed_left_(entry.packed_size),
      position_(entry.data_offset) {
  // Damaged sets ended_, so every Read returns 0 at once and damage() tells why; no zlib stream is
  // set up.
  if (!entry.data_in_file) {
    Damaged("its data reach past the end of the file");
    return;
  }
  if (entry.stored()) return;
  if (inflateInit(&stream_) != Z_OK) throw PackError("zlib: cannot start decompression");
  // Set only after inflateInit succeeds, so the destructor ends only a stream that was started.
  inflating_ = true;
  input_.resize(kInputSize);
}

EntryReader::~EntryReader() {
  if (inflating_) inflateEnd(&stream_);
}

void EntryReader::Damaged(const std::string& what) {
  ended_ = true;
  if (damage_.empty()) damage_ = Label(entry_) + ": " + what;
}

size_t EntryReader::Read(uint8_t* buffer, size_t size) {
  if (ended_ || size == 0) return 0;
  return entry_.stored() ? ReadStored(buffer, size) : Inflate(buffer, size);
}

size_t EntryReader::ReadStored(uint8_t* buffer, size_t size) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, packed_left_));
  if (want > 0) {
    if (!SeekTo(file_, position_) || file_.Read(buffer, want) != want) {
      throw PackError("cannot read " + Quoted(path_) + ": " + file_.ErrorText());
    }
    position_ += want;
    packed_left_ -= want;
    produced_ += want;
  }
  // With 1000 packed bytes left and 65536 asked, 1000 come back and the data end; when exactly
  // `size` bytes were left, the next Read gives 0 instead.
  if (want < size) ended_ = true;
  return want;
}

size_t EntryReader::Inflate(uint8_t* buffer, size_t size) {
  stream_.next_out = buffer;
  stream_.avail_out = static_cast<uInt>(size);
  while (stream_.avail_out > 0 && !ended_) {
    // The input buffer is refilled only once zlib has taken all of the previous chunk.
    if (stream_.avail_in == 0 && packed_left_ > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(input_.size(), packed_left_));
      if (!SeekTo(file_, position_) || file_.Read(input_.data(), want) != want) {
        throw PackError("cannot read " + Quoted(path_) + ": " + file_.ErrorText());
      }
      position_ += want;
      packed_left_ -= want;
      stream_.next_in = input_.data();
      stream_.avail_in = static_cast<uInt>(want);
    }
    const uInt before = stream_.avail_out;
    const int status = inflate(&stream_, Z_NO_FLUSH);
    produced_ += before - stream_.avail_out;
    if (status == Z_STREAM_END) {
      ended_ = true;
      if (produced_ != entry_.unpacked_size) {
        Damaged("the data decompress to " + std::to_string(produced_) +
                " bytes, but field UnpackedSize is " + std::to_string(entry_.unpacked_size));
      }
    } else if (status == Z_BUF_ERROR || (status == Z_OK && stream_.avail_in == 0 &&
                                         packed_left_ == 0 && stream_.avail_out > 0)) {
      // Also cut short: Z_OK with every packed byte fed in and output room still left, which means
      // inflate needs input the entry does not have.
      Damaged("the zlib stream is cut short: its data end before the stream does");
    } else if (status == Z_MEM_ERROR) {
      // Running out of memory says nothing about the archive, so it is thrown rather than recorded
      // as damage.
      throw PackError("zlib: out of memory");
    } else if (status != Z_OK) {
      Damaged(std::string("the compressed data are damaged (zlib: ") +
              (stream_.msg != nullptr ? stream_.msg : "data error") + ")");
    }
  }
  return size - stream_.avail_out;
}

bool SameBytes(const ReadInto& left, const ReadInto& right) {
  std::vector<uint8_t> from_left(kCompareSize);
  std::vector<uint8_t> from_right(kCompareSize);
  while (true) {
    const size_t got_left = left(from_left.data(), from_left.size());
    const size_t got_right = right(from_right.data(), from_right.size());
    if (got_left != got_right || std::memcmp(from_left.data(), from_right.data(), got_left) != 0) {
      return false;
    }
    // A short chunk means both sources ended together; when both end exactly on a chunk boundary,
    // the next round gives 0 and 0 and returns true.
    if (got_left < from_left.size()) return true;
  }
}

bool SameData(EntryReader& a, EntryReader& b) {
  // Damage is checked only after the bytes match, when both readers have given a short read and
  // have ended.
  return SameBytes([&a](uint8_t* buffer, size_t size) { return a.Read(buffer, size); },
                   [&b](uint8_t* buffer, size_t size) { return b.Read(buffer, size); }) &&
         a.damage().empty() && b.damage().empty();
}

}  // namespace qv
