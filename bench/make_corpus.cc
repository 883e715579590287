// Writes a deterministic benchmark corpus: the same profile always gives the
// same files, byte for byte.
//   qv_make_corpus game|small|big DIR
// game:  about 1,500 files, 250 MB: text and scripts (about 4:1 with zlib),
//        structured binary (about 2:1), already-compressed media (stays
//        stored); sizes from 1 KB to 16 MB; folders 1 to 4 deep.
// small: 50,000 files of 100 B to 4 KB in a few hundred folders.
// big:   one 1 GiB compressible file, written as a stream.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// xorshift64*: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t state_;
};

// A vocabulary of made-up words, drawn with a skewed (Zipf-like) preference.
class Words {
 public:
  explicit Words(Random& random) {
    static const char kLetters[] = "etaoinshrdlucmfwypvbgkjqxz";
    for (int i = 0; i < 256; ++i) {
      std::string word;
      const int length = 2 + random.Below(9);
      for (int j = 0; j < length; ++j) word += kLetters[random.Below(random.Below(26) + 1)];
      words_.push_back(word);
    }
  }
  const std::string& Pick(Random& random) {
    const double u = random.Unit();
    return words_[static_cast<size_t>(u * u * u * u * words_.size())];
  }

 private:
  std::vector<std::string> words_;
};

enum class Kind { kText, kBinary, kMedia };

// Text and scripts: lines of words, numbers and punctuation; about 4:1.
void AppendText(std::string& out, size_t size, Random& random, Words& words) {
  static const char* const kKeywords[] = {"local ", "function ", "end\n", "if ", "then ",
                                          "return ", "= ", "(", ")", ", ", "\n  ", "-- "};
  while (out.size() < size) {
    const uint32_t roll = random.Below(16);
    if (roll < 8) {
      out += words.Pick(random);
      out += ' ';
    } else if (roll < 13) {
      out += kKeywords[random.Below(12)];
    } else if (roll < 14) {
      out += std::to_string(random.Below(1000));
      out += random.Below(2) ? ".5 " : ", ";
    } else {
      out += '\n';
    }
  }
  out.resize(size);
}

// Structured binary: fixed-size records with counters, slowly varying floats
// and some noise; about 2:1.
void AppendBinary(std::string& out, size_t size, Random& random) {
  uint32_t id = random.Below(1000);
  float x = 0, y = 0, z = 0;
  while (out.size() < size) {
    char record[32];
    ++id;
    x += static_cast<float>(random.Below(64)) * 0.125f;
    y += static_cast<float>(random.Below(8)) * 0.5f;
    z = static_cast<float>(random.Below(256));
    const uint32_t flags = random.Below(4);
    const uint64_t noise = random.Next();
    std::memcpy(record, &id, 4);
    std::memcpy(record + 4, &x, 4);
    std::memcpy(record + 8, &y, 4);
    std::memcpy(record + 12, &z, 4);
    std::memcpy(record + 16, &flags, 4);
    std::memcpy(record + 20, &noise, 5);
    std::memset(record + 25, 0, 7);
    out.append(record, sizeof(record));
  }
  out.resize(size);
}

// Already-compressed media: noise, which no compressor shrinks.
void AppendMedia(std::string& out, size_t size, Random& random) {
  while (out.size() < size) {
    const uint64_t v = random.Next();
    out.append(reinterpret_cast<const char*>(&v), 8);
  }
  out.resize(size);
}

void MakeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0777);
  }
}

void WriteFile(const std::string& path, const std::string& data) {
  MakeDirectories(path);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data.data(), 1, data.size(), file) != data.size() ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// Folder names, 1 to `max_depth` deep.
std::vector<std::string> Folders(Random& random, Words& words, int count, int max_depth) {
  std::vector<std::string> folders;
  for (int i = 0; i < count; ++i) {
    std::string folder;
    const int depth = 1 + random.Below(max_depth);
    for (int d = 0; d < depth; ++d) folder += (d ? "/" : "") + words.Pick(random) + std::to_string(random.Below(8));
    folders.push_back(folder);
  }
  return folders;
}

const char* Extension(Kind kind, Random& random) {
  static const char* const kText[] = {".lua", ".txt", ".cfg", ".xml", ".json"};
  static const char* const kBinary[] = {".bin", ".mdl", ".anim", ".nav"};
  static const char* const kMedia[] = {".ogg", ".png", ".jpg", ".webm"};
  switch (kind) {
    case Kind::kText: return kText[random.Below(5)];
    case Kind::kBinary: return kBinary[random.Below(4)];
    case Kind::kMedia: return kMedia[random.Below(4)];
  }
  return "";
}

void MakeFiles(const std::string& root, int count, Random& random, Words& words,
               const std::vector<size_t>& sizes, const std::vector<std::string>& folders,
               int media_percent, int binary_percent) {
  std::string data;
  for (int i = 0; i < count; ++i) {
    const uint32_t roll = random.Below(100);
    const Kind kind = roll < static_cast<uint32_t>(media_percent) ? Kind::kMedia
                      : roll < static_cast<uint32_t>(media_percent + binary_percent)
                          ? Kind::kBinary
                          : Kind::kText;
    data.clear();
    switch (kind) {
      case Kind::kText: AppendText(data, sizes[i], random, words); break;
      case Kind::kBinary: AppendBinary(data, sizes[i], random); break;
      case Kind::kMedia: AppendMedia(data, sizes[i], random); break;
    }
    const std::string path = root + "/" + folders[random.Below(folders.size())] + "/" +
                             words.Pick(random) + "_" + std::to_string(i) + Extension(kind, random);
    WriteFile(path, data);
  }
}

void MakeGame(const std::string& root) {
  Random random(1);
  Words words(random);
  constexpr int kCount = 1500;
  constexpr double kTotal = 222e6;
  constexpr double kMin = 1024, kMax = 16 << 20;
  // Mostly small files and a few large ones: 1 KB * 2^(14 u^3), then scaled
  // so that the sizes add up to about 250 MB.
  std::vector<double> raw(kCount);
  double sum = 0;
  for (double& s : raw) {
    const double u = random.Unit();
    s = kMin * std::pow(2.0, 14.0 * u * u * u);
    sum += s;
  }
  std::vector<size_t> sizes;
  for (double s : raw) {
    sizes.push_back(static_cast<size_t>(std::clamp(s * kTotal / sum, kMin, kMax)));
  }
  sizes[0] = sizes[1] = static_cast<size_t>(kMax);  // the largest size occurs
  MakeFiles(root, kCount, random, words, sizes, Folders(random, words, 120, 4),
            /*media_percent=*/15, /*binary_percent=*/35);
}

void MakeSmall(const std::string& root) {
  Random random(2);
  Words words(random);
  constexpr int kCount = 50000;
  std::vector<size_t> sizes;
  for (int i = 0; i < kCount; ++i) sizes.push_back(100 + random.Below(4000 - 100 + 1));
  MakeFiles(root, kCount, random, words, sizes, Folders(random, words, 400, 3),
            /*media_percent=*/5, /*binary_percent=*/25);
}

void MakeBig(const std::string& root) {
  Random random(3);
  Words words(random);
  const std::string path = root + "/world/terrain.dat";
  MakeDirectories(path);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  // 1 GiB in 1 MiB blocks of text and structured records.
  constexpr int kBlocks = 1024;
  std::string block;
  for (int i = 0; i < kBlocks; ++i) {
    block.clear();
    if (i % 2 == 0) {
      AppendText(block, 1 << 20, random, words);
    } else {
      AppendBinary(block, 1 << 20, random);
    }
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  if (std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv_make_corpus game|small|big DIR\n");
    return 2;
  }
  const std::string profile = argv[1];
  const std::string root = argv[2];
  mkdir(root.c_str(), 0777);
  if (profile == "game") {
    MakeGame(root);
  } else if (profile == "small") {
    MakeSmall(root);
  } else if (profile == "big") {
    MakeBig(root);
  } else {
    std::fprintf(stderr, "unknown profile %s\n", profile.c_str());
    return 2;
  }
  return 0;
}
