// An in-memory platform for unit tests: it records what the code asked for
// and can fail on demand.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/fatal_error.h"
#include "platform/platform.h"

namespace qv::testing {

// Reads from a byte string. `reported_size` can make the file claim a
// length other than its contents, as a file larger than 4 GiB would.
class FakeInputFile : public InputFile {
 public:
  explicit FakeInputFile(std::string data) : data_(std::move(data)), size_(data_.size()) {}
  size_t Read(void* buffer, size_t count) override {
    reads.push_back(count);
    const size_t n = position_ >= data_.size() ? 0 : std::min(count, data_.size() - position_);
    std::copy_n(data_.data() + position_, n, static_cast<char*>(buffer));
    position_ += n;
    return n;
  }
  void Seek(uint64_t offset) override { position_ = offset; }
  uint64_t Size() override { return size_; }
  void set_reported_size(uint64_t size) { size_ = size; }

  std::vector<size_t> reads;  // the count asked for by every read

 private:
  std::string data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// Appends to a string; stores nothing past `capacity` bytes (a full disk).
class FakeOutputFile : public OutputFile {
 public:
  FakeOutputFile(std::string* contents, size_t* capacity)
      : contents_(contents), capacity_(capacity) {}
  size_t Write(const void* buffer, size_t count) override {
    const size_t room = *capacity_ > contents_->size() ? *capacity_ - contents_->size() : 0;
    const size_t n = std::min(count, room);
    contents_->append(static_cast<const char*>(buffer), n);
    ++writes;
    return n;
  }
  uint64_t Size() override { return contents_->size(); }
  int writes = 0;

 private:
  std::string* contents_;
  size_t* capacity_;
};

// Paths are kept exactly as the code passes them ("\" included), so tests
// see the text of every query and creation.
class FakeFileSystem : public FileSystem {
 public:
  std::vector<ArchiveMatch> FindArchives(const std::string& pattern) override {
    std::vector<ArchiveMatch> found;
    for (const auto& [name, data] : archives)
      if (pattern == "*" || pattern == name) found.push_back({name, name});
    return found;
  }
  std::unique_ptr<InputFile> OpenForReading(const std::string& path) override {
    auto it = archives.find(path);
    if (it == archives.end() || unopenable.count(path)) return nullptr;
    return std::make_unique<FakeInputFile>(it->second);
  }
  std::unique_ptr<OutputFile> CreateFile(const std::string& path) override {
    created_files.push_back(path);
    if (uncreatable.count(path)) return nullptr;
    files[path].clear();
    return std::make_unique<FakeOutputFile>(&files[path], &disk_capacity);
  }
  bool IsDirectory(const std::string& path) override {
    directory_queries.push_back(path);
    return directories.count(path) > 0;
  }
  void CreateDirectory(const std::string& path) override {
    created_directories.push_back(path);
    directories.insert(path);
  }
  std::string CurrentDirectory() override { return current_directory; }

  std::map<std::string, std::string> archives;
  std::set<std::string> unopenable;
  std::set<std::string> uncreatable;
  std::set<std::string> directories;
  std::map<std::string, std::string> files;
  std::string current_directory = "C:\\work";
  size_t disk_capacity = SIZE_MAX;

  std::vector<std::string> directory_queries;
  std::vector<std::string> created_directories;
  std::vector<std::string> created_files;
};

class FakeConsole : public Console {
 public:
  void Write(std::string_view text) override {
    if (fail) RaiseFatal(FatalKind::EInOutError, "Disk full");
    text_.append(text);
  }
  void Flush() override {}
  const std::string& text() const { return text_; }
  bool fail = false;

 private:
  std::string text_;
};

class FakeProcessInfo : public ProcessInfo {
 public:
  std::string ModuleName() override { return "quenvadrix"; }
  uint32_t CodeOffset(const void*) override { return 0x1234ABCD; }
};

}  // namespace qv::testing
