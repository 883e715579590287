// The benchmarks' generated archives draw from one small generator, so that
// each is the same on every run.
#pragma once

#include <cstdint>

namespace qv::bench {

// xorshift64*: fast, and good enough to pick words, sizes and bytes.
class BenchRandom {
 public:
  uint64_t operator()() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace qv::bench
