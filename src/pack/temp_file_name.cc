#include "pack/temp_file_name.h"

#include <random>

namespace qv {

std::string NewTempFileName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string name = kTempFilePrefix;
  for (int i = 0; i < 12; ++i) name += kLetters[device() % (sizeof(kLetters) - 1)];
  return name;
}

}  // namespace qv
