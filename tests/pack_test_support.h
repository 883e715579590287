// Helpers for the packer's tests: a scratch directory, files, an independent
// archive reader, and running the built programs.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "child_process.h"
#include "pack/pack_command.h"

namespace qv::pack_testing {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = fs::temp_directory_path() / ("qv_pack_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  fs::path path_;
};

inline void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Bytes that do not compress.
inline std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator() & 0xFF);
  return data;
}

// Text that compresses well.
inline std::string RepetitiveText(size_t size) {
  static const std::string kLine = "The quick brown fox jumps over the lazy dog 0123456789\n";
  std::string data;
  while (data.size() < size) data += kLine;
  data.resize(size);
  return data;
}

// Every regular file below `root`, by relative path.
inline std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), root).native()] = ReadFile(entry.path());
    }
  }
  return tree;
}

// The names of everything directly in `directory`.
inline std::vector<std::string> ListDirectory(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct ArchiveEntry {
  std::string name;
  uint32_t unpacked_size;
  uint32_t packed_size;
  std::string contents;  // as extracted
};

// The size of the largest file below `directory` that `pid` has open,
// other than the files of `inputs`, or 0: the archive that a killed run of
// the packer was writing.
inline uint64_t OpenFileSizeOf(pid_t pid, const fs::path& directory,
                               const std::vector<fs::path>& inputs) {
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  uint64_t size = 0;
  for (const auto& fd : fs::directory_iterator(fds, error)) {
    std::error_code link_error;
    const fs::path target = fs::read_symlink(fd.path(), link_error);
    if (link_error || target.native().rfind(directory.native() + "/", 0) != 0) continue;
    if (std::find(inputs.begin(), inputs.end(), target) != inputs.end()) continue;
    struct stat st;
    if (stat(fd.path().c_str(), &st) == 0) size = std::max<uint64_t>(size, st.st_size);
  }
  return size;
}

// Polls `ready` every 5 ms for up to 30 s and kills `pid` (SIGKILL) as soon
// as it holds; false when it never did.
template <typename Ready>
bool KillWhen(pid_t pid, const Ready& ready) {
  for (int i = 0; i < 6000; ++i) {
    if (ready()) {
      kill(pid, SIGKILL);
      return true;
    }
    usleep(5000);
  }
  return false;
}

// The entry names of list's table, in order: the text after the fixed
// columns of each row between the heading and the rule.
inline std::vector<std::string> ListedNames(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream lines(listing);
  std::string line;
  bool in_table = false;
  while (std::getline(lines, line)) {
    if (line.rfind("    Unpacked", 0) == 0) {
      in_table = true;
    } else if (line.rfind("------------", 0) == 0) {
      in_table = false;
    } else if (in_table) {
      names.push_back(line.substr(43));
    }
  }
  return names;
}

// The directory records of a well-formed archive held in memory, in their
// order; their names point into `archive`.
inline std::vector<DirectoryEntry> RecordsOf(const std::string& archive) {
  std::vector<DirectoryEntry> records;
  if (archive.size() < kHeaderSize) return records;
  const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
  const ArchiveHeader header = ParseHeader(bytes);
  size_t position = 0;
  for (uint32_t i = 0; i < header.entry_count; ++i) {
    records.push_back(ParseRecord(bytes + kHeaderSize, position));
    position += records.back().record_size;
  }
  return records;
}

// Reads a well-formed archive without the packer's own code, extracting
// each entry with zlib's one-shot decompressor.
inline std::vector<ArchiveEntry> ReadArchive(const std::string& archive) {
  std::vector<ArchiveEntry> entries;
  const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
  EXPECT_GE(archive.size(), kHeaderSize);
  if (archive.size() < kHeaderSize) return entries;
  const ArchiveHeader header = ParseHeader(bytes);
  EXPECT_EQ(header.magic, kArchiveMagic);
  EXPECT_EQ(header.archive_size, archive.size());
  EXPECT_TRUE(ValidateDirectory(bytes + kHeaderSize, header.directory_size, header.entry_count));
  for (const DirectoryEntry& record : RecordsOf(archive)) {
    ArchiveEntry entry{std::string(record.name), record.unpacked_size, record.packed_size, ""};
    const std::string data = archive.substr(record.data_offset, record.packed_size);
    if (record.unpacked_size == record.packed_size) {
      entry.contents = data;
    } else {
      entry.contents.resize(record.unpacked_size);
      uLongf size = record.unpacked_size;
      EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(entry.contents.data()), &size,
                           reinterpret_cast<const Bytef*>(data.data()), data.size()),
                Z_OK)
          << entry.name;
      EXPECT_EQ(size, record.unpacked_size) << entry.name;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct ProgramResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// What a table row asks of a stream: "" that nothing was written to it,
// any other text that it holds that text.
inline void ExpectStreamHolds(const std::string& written, const std::string& expected) {
  if (expected.empty()) {
    EXPECT_EQ(written, "");
  } else {
    EXPECT_NE(written.find(expected), std::string::npos) << written;
  }
}

// Runs a packer command in this process, on the system's platform or
// another one.
inline ProgramResult RunPack(const std::vector<std::string>& args,
                             const PackPlatform& platform = SystemPackPlatform()) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunPackCommand(platform, args, out, err, false);
  return {code, out.str(), err.str()};
}

// Runs `program` with `args` in `directory`, stdin empty, capturing output.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const fs::path& directory) {
  std::vector<std::string> command = {program};
  command.insert(command.end(), args.begin(), args.end());
  testing::ChildResult child = testing::RunChild(command, directory);
  return {child.exit_code, std::move(child.out), std::move(child.err)};
}

// Whether the end-to-end rows run the Windows program under Wine:
// QV_TEST_WINE names Wine and QV_TEST_PACK_PROGRAM the build's
// quenvadrix-pack.exe (scripts/test-windows.sh sets both).
inline bool UnderWine() {
  return std::getenv("QV_TEST_WINE") != nullptr && std::getenv("QV_TEST_PACK_PROGRAM") != nullptr;
}

#ifdef QV_PACK_BINARY
// The packer under test, the Linux one or the Windows one under Wine, run
// in `directory` with paths relative to it.
inline ProgramResult RunPackProgram(const std::vector<std::string>& args,
                                    const fs::path& directory) {
  std::vector<std::string> command;
  if (UnderWine()) {
    command = {std::getenv("QV_TEST_WINE"), std::getenv("QV_TEST_PACK_PROGRAM")};
  } else {
    command = {QV_PACK_BINARY};
  }
  command.insert(command.end(), args.begin(), args.end());
  testing::ChildResult child = testing::RunChild(command, directory);
  return {child.exit_code, std::move(child.out), std::move(child.err)};
}
#endif

}  // namespace qv::pack_testing
