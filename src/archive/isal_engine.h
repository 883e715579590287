// A second deflate engine, faster than zlib, for zlib-wrapped streams that
// it can take from their header to a verified check value on its own. The
// entry-data code decides when its result may stand; anything it cannot
// finish is redone with zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv {

class IsalEngine {
 public:
  enum class Step {
    kMore,      // wants more input or more output space
    kFinished,  // the stream ended (and, unless raw, its Adler-32 matched)
    kFailed,    // anything else: damaged data, a dictionary, a bad check value
  };

  IsalEngine();
  ~IsalEngine();
  IsalEngine(const IsalEngine&) = delete;
  IsalEngine& operator=(const IsalEngine&) = delete;

  // False when the program was built without the engine; then only zlib runs.
  static bool Available();

  // Starts a new stream: zlib-wrapped (header, deflate data, Adler-32), or
  // with `raw`, the deflate data alone, whose check value the caller
  // verifies.
  void Reset(bool raw = false);

  // The Adler-32 of `size` bytes at `data`, continued from `adler`.
  static uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size);

  // Decodes from `*next_in` (`*avail_in` bytes) into `out` (`*avail_out`
  // bytes of room), advancing both. Returns once the input is used up, the
  // output is full, the stream ended or it failed.
  Step Decode(const uint8_t** next_in, uint32_t* avail_in, uint8_t* out, uint32_t* avail_out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv
