// Writes the seed corpora of the fuzz harnesses, built in code:
//   make_fuzz_seeds DIR   ->  DIR/archive, DIR/masks, DIR/paths
// Archives come from the archive writer (stored, compressed, nested, odd
// names, padded records, damaged variants); names and masks from the
// matching rules' worked examples; paths from the path examples.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_writer.h"

namespace {

namespace fs = std::filesystem;

void Save(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Repetitive(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = "spawn goblin at gate\n"[i % 21];
  return s;
}

void WriteArchiveSeeds(const fs::path& dir) {
  using Method = qv::ArchiveWriter::Method;
  {
    qv::ArchiveWriter w;
    Save(dir, "empty.res", w.Finish());
  }
  {
    qv::ArchiveWriter w;
    w.AddFile("readme.txt", "hello\r\n");
    w.AddFile("gfx\\ui\\logo.bmp", Repetitive(3000), Method::kCompress);
    w.AddFile("gfx\\ui\\empty.dat", "");
    w.AddFile("text\\intro.txt", "intro", Method::kStore);
    Save(dir, "tree.res", w.Finish());
  }
  {
    qv::ArchiveWriter w;
    w.AddFile("a.txt", Repetitive(200), Method::kCompress, 9);
    w.AddFile("b.bin", Repetitive(200), Method::kCompress, 1);
    w.AddFile("c", Repetitive(100), Method::kStore);
    Save(dir, "levels.res", w.Finish());
  }
  {
    // Names that must be refused next to their allowed neighbours.
    qv::ArchiveWriter w;
    for (const char* name : {"..\\up.txt", "a\\..b", "a\\..\\..\\up.txt", "\\root.txt",
                             "/root.txt", "C:\\drive.txt", "a:b", "a/../../x", "..", "ok\\",
                             "dir\\.\\file", "\x81\\\\x"}) {
      w.AddFile(name, "x", Method::kStore);
    }
    Save(dir, "names.res", w.Finish());
  }
  {
    // A compressed entry of about 6 KiB of deflate data between two short
    // ones: with the fuzz build's 1 KiB chunks, a plain input that takes
    // the helper thread for its chunks, with more of them than it reads
    // ahead, and works ahead on the next entry.
    std::string noise(10000, ' ');
    uint32_t x = 12345;
    for (char& c : noise) {
      x = x * 1103515245u + 12345u;
      c = "abcdefghijklmnopqrstuvwxyz \n"[(x >> 16) % 28];
    }
    qv::ArchiveWriter w;
    w.AddFile("a.txt", Repetitive(300), Method::kCompress);
    w.AddFile("maps\\long.map", noise, Method::kCompress, 9);
    w.AddFile("c.txt", Repetitive(700), Method::kCompress);
    Save(dir, "long_entry.res", w.Finish());
  }
  {
    // Damage that must be refused before the walk or end an entry.
    qv::ArchiveWriter w;
    w.AddFile("one.txt", Repetitive(500), Method::kCompress);
    w.AddFile("two.txt", "two", Method::kStore);
    const std::string good = w.Finish();
    Save(dir, "extra_byte.res", good + "!");
    std::string cut = good;
    cut[good.size() / 2] ^= 0x55;  // inside one.txt's data or the directory
    Save(dir, "flipped.res", cut);
    std::string record_size_zero = good;
    record_size_zero[16] = record_size_zero[17] = 0;
    Save(dir, "record_size_zero.res", record_size_zero);
  }
  {
    // Records with padding after the name, built by hand.
    const std::string data = "payload";
    std::string directory;
    for (const char* name : {"p1.txt", "sub\\p2.txt"}) {
      qv::DirectoryEntry entry;
      entry.name = name;
      entry.record_size = qv::RecordSizeFor(name) + 5;
      entry.unpacked_size = entry.packed_size = static_cast<uint32_t>(data.size());
      directory += qv::EncodeRecord(entry, 5);
    }
    std::string archive = qv::EncodeHeader({}) + directory + data;
    // Both records point at the data; fix up the offsets and the header.
    const uint32_t data_offset = static_cast<uint32_t>(qv::kHeaderSize + directory.size());
    for (size_t record = qv::kHeaderSize; record < data_offset;) {
      auto* p = reinterpret_cast<uint8_t*>(archive.data()) + record;
      qv::StoreLittleEndian32(p + 12, data_offset);
      record += qv::LoadLittleEndian32(p);
    }
    const qv::ArchiveHeader header{qv::kArchiveMagic, static_cast<uint32_t>(archive.size()),
                                   static_cast<uint32_t>(directory.size()), 2};
    archive.replace(0, qv::kHeaderSize, qv::EncodeHeader(header));
    Save(dir, "padded.res", archive);
  }
  // Recipes (archive_recipe.h) for entries of several chunks: each
  // kind once, and damage next to a chunk edge.
  auto recipe = [](uint8_t kind, uint16_t count, uint8_t level, const std::string& name,
                   const std::string& piece, const std::string& damage = "") {
    std::string r;
    r += static_cast<char>(kind);
    r += static_cast<char>(count & 0xFF);
    r += static_cast<char>(count >> 8);
    r += static_cast<char>(level);
    r += static_cast<char>(damage.size() / 3);
    r += static_cast<char>(name.size());
    r += name;
    r += static_cast<char>(piece.size());
    r += piece;
    return r + damage;
  };
  const std::string words = "spawn goblin at gate, light torch 17\n";
  Save(dir, "recipe_repeat.bin",
       "\xFF" + recipe(0, 4000, 6, "maps\\big.map", words));
  Save(dir, "recipe_stored_prefix.bin", "\xFF" + recipe(1, 20000, 6, "a.bin", words) +
                                            recipe(2, 9000, 0, "b.txt", "stored"));
  Save(dir, "recipe_whole.bin", "\xFF" + recipe(3, 50000, 0x86, "snd\\x.wav", words));
  Save(dir, "recipe_damaged.bin",
       "\xFF" + recipe(0, 3000, 1, "d.dat", words, std::string("\x01\xFE\x40\x02\x03\x01", 6)) +
           recipe(4 | 8, 5000, 9, "e.dat", words));
}

void WriteMaskSeeds(const fs::path& dir) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"README", "*.*"},        {"notes.txt", "*.TXT"},  {"notes.txt2", "*.txt"},
      {"index.html", "*.htm"},  {"index.htm", "*.html"}, {"txt", "*.txt"},
      {"old.notes.txt", "*.txt"}, {"a.tgz", "*.t*x"},    {"readme.txt", "read.txt"},
      {"ab.txt", "ab??.txt"},   {"a.txt", "a?c.txt"},    {"a.txt", "????????.txt"},
      {"abc.txt", "abc"},       {"a.abc", "abc"},        {"xyz.b", "?"},
      {".txt", ".txt"},         {"abc.", "abc."},        {"abc", "abc.*"},
      {"a.", "*.?"},            {"", "?.*"},             {"", ".x"},
      {"\xE4.txt", "\xC4*"},
  };
  int i = 0;
  for (const auto& [name, mask] : pairs) {
    std::string input = name;
    input.push_back('\0');
    input += mask;
    if (i % 4 == 0) input += std::string(1, '\0') + "*.txt";  // a list of two masks
    Save(dir, "pair" + std::to_string(i++), input);
  }
}

void WritePathSeeds(const fs::path& dir) {
  // limit, flags, 8 bytes of "exists" bits, path.
  auto seed = [](int limit, bool dbcs, uint8_t exists, const std::string& path) {
    std::string input;
    input.push_back(static_cast<char>(limit));
    input.push_back(dbcs ? 1 : 0);
    if (dbcs) {
      std::string table(32, '\0');
      for (int b = 0x81; b <= 0xFE; ++b) table[b / 8] |= static_cast<char>(1 << (b % 8));
      input += table;
    }
    input += std::string(1, static_cast<char>(exists)) + std::string(7, '\0');
    return input + path;
  };
  std::string deep = "root";
  for (int i = 0; i < 60; ++i) deep += "\\component" + std::to_string(i);
  const std::vector<std::string> inputs = {
      seed(70, false, 0x02, "C:\\work\\gfx\\ui\\"),
      seed(26, false, 0x00, "alpha\\beta\\gamma\\delta.txt"),
      seed(15, false, 0x00, "\\beta\\gamma\\delta.txt"),
      seed(70, false, 0x02,
           "projects\\2001\\client-reports\\quarterly\\final\\summary-of-all-regional-figures.xls"),
      seed(70, false, 0x06, "C:\\work\\new\\\\"),
      seed(70, false, 0x01, "\\\\server\\share\\new\\"),
      seed(70, true, 0x02, "C:\\work\\\x81\\\\sub\x82\\"),
      seed(255, false, 0x01, deep),
      seed(3, true, 0x00, "C:abc\\\x95\\"),
  };
  for (size_t i = 0; i < inputs.size(); ++i) Save(dir, "path" + std::to_string(i), inputs[i]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  WriteArchiveSeeds(root / "archive");
  WriteMaskSeeds(root / "masks");
  WritePathSeeds(root / "paths");
  return 0;
}
