// Whole-archive processing on arbitrary bytes: header and size checks, the
// directory, the walk, masks, output paths and entry data, against the
// in-memory platform. Besides the sanitizers it checks that every directory
// made and every file created stays below the current directory and that
// none is made through the symbolic links the working folder holds, and
// that a walk that returns normally leaves only complete lines on the
// console. An input that starts with kRecipeMark is a recipe
// (archive_recipe.h) for an archive with entries of several chunks, so that
// the two-thread way of the fast path is fuzzed as well.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal_error.h"
#include "archive/entry_data.h"
#include "archive/process_archive.h"
#include "archive_recipe.h"
#include "fake_platform.h"

namespace qv {
namespace {

constexpr std::string_view kCurrentDirectory = "/scratch/work";
// Bytes all output files of one input may take together: decompression
// bombs end in a short write (EWriteError) instead of eating the memory.
constexpr uint64_t kDiskBudget = 4u << 20;

[[noreturn]] void Fail(const char* what, std::string_view path) {
  std::fprintf(stderr, "archive_fuzzer: %s: \"%.*s\"\n", what, static_cast<int>(path.size()),
               path.data());
  std::abort();
}

// True when `path`, taken relative to the current directory, names the
// current directory or something below it. Components are split at both
// separators, as an OS may take either; "." stays, ".." climbs; a leading
// separator or any ":" (a drive) leaves.
bool StaysBelow(std::string_view path) {
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return false;
  if (path.find(':') != std::string_view::npos) return false;
  int depth = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0) return false;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// Keeps only a count of the bytes, so that large outputs cost no memory.
class CountingOutputFile : public OutputFile {
 public:
  explicit CountingOutputFile(uint64_t* disk_used) : disk_used_(disk_used) {}
  size_t Write(const void*, size_t count) override {
    const uint64_t room = kDiskBudget - *disk_used_;
    const size_t stored = count < room ? count : static_cast<size_t>(room);
    *disk_used_ += stored;
    size_ += stored;
    return stored;
  }
  uint64_t Size() const override { return size_; }
  bool CanTruncate() const override { return true; }
  void Truncate() override {
    *disk_used_ -= size_;
    size_ = 0;
  }

 private:
  uint64_t* disk_used_;
  uint64_t size_ = 0;
};

// Links that stand in the working folder: "a" (to a directory elsewhere)
// and "lnk\x" (below a real directory), the names fuzzed entries hit most.
const char* const kLinks[] = {"a", "lnk\\x"};

class ScratchFileSystem : public testing::FakeFileSystem {
 public:
  ScratchFileSystem() {
    current_directory = std::string(kCurrentDirectory);
    directories = {"lnk"};
    links.insert(std::begin(kLinks), std::end(kLinks));
  }
  CreatedFile CreateFile(std::string_view path, const FileIdentity& archive) override {
    if (!StaysBelow(path)) Fail("file created outside the current directory", path);
    CreatedFile created = FakeFileSystem::CreateFile(path, archive);
    if (!created.file) return created;
    if (ThroughLink(std::string(path), false)) Fail("file created through a link", path);
    return {std::make_unique<CountingOutputFile>(&disk_used_)};
  }
  void CreateDirectory(std::string_view path) override {
    if (path.compare(0, kCurrentDirectory.size(), kCurrentDirectory) == 0 || !StaysBelow(path)) {
      Fail("directory made outside the current directory", path);
    }
    const bool through_link = ThroughLink(std::string(path), true);
    FakeFileSystem::CreateDirectory(path);
    if (through_link && directories.count(std::string(path))) {
      Fail("directory made through a link", path);
    }
  }

 private:
  uint64_t disk_used_ = 0;
};

// A lead-byte table for a double-byte code page (0x81 to 0xFE lead), so
// that trail bytes equal to "\" are exercised too.
LeadByteTable DoubleByteTable() {
  LeadByteTable table{};
  for (int b = 0x81; b <= 0xFE; ++b) table[b] = true;
  return table;
}

}  // namespace
}  // namespace qv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  // Kept for the run, as the program does; every compressed entry, however
  // short, goes through the ISA-L engine.
  static EntryWorkspace* buffers = [] {
    auto* kept = new EntryWorkspace();
    kept->options.fast_path_minimum = 0;
    return kept;
  }();
  static const LeadByteTable kNone = NoLeadBytes();
  static const LeadByteTable kDouble = DoubleByteTable();
  static const MaskList kMaskLists[] = {{"*.*"}, {"*.txt", "?"}, {"a*", "*.b?n", "*.*"}};

  // The variant follows from the input so that a crash replays exactly.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size && i < 64; ++i) hash = (hash ^ data[i]) * 16777619u;
  const MaskList& masks = kMaskLists[hash % 3];
  const LeadByteTable& lead = (hash >> 8) % 4 == 0 ? kDouble : kNone;
  // Half the inputs have the structure check of a long entry read it from
  // two places at once, whatever its length.
  buffers->options.check_two_readers_minimum =
      (hash >> 12) % 2 == 0 ? 0 : DeflateCheck::kDefaultSplitMinimum;
  // And half have a long entry split at its flush points, whatever its
  // length.
  buffers->options.flush_point_split_minimum = (hash >> 13) % 2 == 0 ? 0 : InflateOptions{}.flush_point_split_minimum;

  ScratchFileSystem fs;
  testing::FakeConsole console;
  testing::MemoryInputFile archive(
      size > 0 && data[0] == fuzzing::kRecipeMark
          ? fuzzing::BuildRecipeArchive(data + 1, size - 1)
          : std::string(reinterpret_cast<const char*>(data), size));
  ExtractionContext context{fs, console, masks, lead, *buffers, fs.current_directory};
  bool returned = false;
  try {
    ProcessArchive(archive, context);
    returned = true;
  } catch (const FatalError& failure) {
    // Short reads and writes are fatal by design, and so is a name the
    // file system cannot create (one ending in a separator, say); anything
    // else is not expected from an archive and the fake.
    if (failure.kind() != FatalKind::EReadError && failure.kind() != FatalKind::EWriteError &&
        failure.kind() != FatalKind::EFCreateError) {
      Fail("unexpected fatal failure", failure.what());
    }
  }
  const std::string& text = console.text();
  if (returned && !text.empty() && text.compare(text.size() - 2, 2, "\r\n") != 0) {
    Fail("walk returned with an unfinished line",
         text.substr(text.size() > 80 ? text.size() - 80 : 0));
  }
  return 0;
}
