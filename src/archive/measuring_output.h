// An output file that keeps only its length: for running entry data through
// the unpacker's own loop when only the verdict or the time matters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace qv {

class MeasuringOutput : public OutputFile {
 public:
  size_t Write(const void*, size_t count) override {
    size_ += count;
    return count;
  }
  uint64_t Size() const override { return size_; }
  bool CanTruncate() const override { return true; }
  void Truncate() override { size_ = 0; }

 private:
  uint64_t size_ = 0;
};

}  // namespace qv
