#include "pack/temp_file_name.h"

#include <random>

namespace qv {

std::string NewTempFileName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded by the system once per thread: extract asks for a name per
  // entry, and a random_device made each time costs more than the entry's
  // own file calls. A name taken all the same is met by the caller's retry.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::string name = kTempFilePrefix;
  for (int i = 0; i < 12; ++i) name += kLetters[generator() % (sizeof(kLetters) - 1)];
  return name;
}

}  // namespace qv
