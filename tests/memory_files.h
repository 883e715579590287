// Files held in memory, for the tests, the fuzzers and the micro-benchmarks:
// an archive that can be read at any place, as a real one can (so the
// two-thread way of a long entry runs over it too), an output file on a
// disk of chosen size, and the driver that reads a stream into the
// structure check where the check asks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "archive/deflate_check.h"
#include "platform/platform.h"

namespace qv::testing {

// Reads from a byte string. `set_reported_size` makes the file claim a
// length other than its contents, as a file larger than 4 GiB would.
class MemoryInputFile : public InputFile {
 public:
  explicit MemoryInputFile(std::string data, FileIdentity identity = {})
      : data_(std::move(data)), size_(data_.size()), identity_(identity) {}
  size_t Read(void* buffer, size_t count) override {
    reads.push_back(count);
    const size_t n = ReadAt(buffer, count, position_);
    position_ += n;
    return n;
  }
  void Seek(uint64_t offset) override {
    position_ = offset;
    ++seeks;
  }
  uint64_t Size() const override { return size_; }
  bool CanReadAt() const override { return true; }
  size_t ReadAt(void* buffer, size_t count, uint64_t offset) override {
    const size_t n = offset >= data_.size() ? 0 : std::min<uint64_t>(count, data_.size() - offset);
    if (n > 0) std::memcpy(buffer, data_.data() + offset, n);
    return n;
  }
  FileIdentity Identity() const override { return identity_; }
  void set_reported_size(uint64_t size) { size_ = size; }

  std::vector<size_t> reads;  // the count asked for by every Read
  int seeks = 0;

 private:
  std::string data_;
  uint64_t size_;
  FileIdentity identity_;
  uint64_t position_ = 0;
};

// Runs `check` over the raw deflate stream `raw` to its verdict, reading
// each piece where the check asks; `pieces` counts them.
inline DeflateCheck::State CheckWholeStream(DeflateCheck& check, std::string_view raw,
                                            uint64_t split_minimum, int* pieces = nullptr) {
  check.Prepare(raw.size(), split_minimum);
  check.Start(raw.size(), split_minimum);
  DeflateCheck::Piece piece;
  while (check.Wants(&piece)) {
    const size_t n =
        piece.offset >= raw.size() ? 0 : std::min<uint64_t>(piece.size, raw.size() - piece.offset);
    if (n > 0) std::memcpy(piece.to, raw.data() + piece.offset, n);
    check.Loaded(n);
    if (pieces != nullptr) ++*pieces;
  }
  return check.state();
}

// Writes into `*contents` on a disk that holds `*capacity` bytes of it (no
// limit when `capacity` is null): a write stores what fits and says how
// much, as a full disk does. Not `truncatable`, it plays a pipe, whose
// output cannot be taken back: emptying it then is a fault of the caller.
class MemoryOutputFile : public OutputFile {
 public:
  explicit MemoryOutputFile(std::string* contents, const size_t* capacity = nullptr,
                            bool truncatable = true)
      : contents_(contents), capacity_(capacity), truncatable_(truncatable) {}
  size_t Write(const void* buffer, size_t count) override {
    const size_t capacity = capacity_ == nullptr ? SIZE_MAX : *capacity_;
    const size_t room = capacity > contents_->size() ? capacity - contents_->size() : 0;
    const size_t n = std::min(count, room);
    contents_->append(static_cast<const char*>(buffer), n);
    return n;
  }
  uint64_t Size() const override { return contents_->size(); }
  std::string ErrorText() const override {
    const size_t capacity = capacity_ == nullptr ? SIZE_MAX : *capacity_;
    return contents_->size() >= capacity ? "No space left on device" : "";
  }
  bool CanTruncate() const override { return truncatable_; }
  void Truncate() override {
    if (!truncatable_) std::abort();
    contents_->clear();
  }

 private:
  std::string* contents_;
  const size_t* capacity_;
  bool truncatable_;
};

}  // namespace qv::testing
