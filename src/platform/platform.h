// The operating-system services the tool uses, as small interfaces so that
// the core never calls the OS itself and tests can substitute a fake.
// Paths handed to these interfaces keep "\" between components; a backend
// turns them into the OS's own form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// An archive open for reading.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `count` bytes; fewer only at the end of the file.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Moves the read position to `offset` from the start of the file.
  virtual void Seek(uint64_t offset) = 0;
  // The file's length; the read position is kept.
  virtual uint64_t Size() = 0;
  // Reads up to `count` bytes at `offset` without touching the read
  // position; safe to call from another thread while the file is in use.
  // Files that cannot do that say so with CanReadAt.
  virtual bool CanReadAt() { return false; }
  virtual size_t ReadAt(void* /*buffer*/, size_t /*count*/, uint64_t /*offset*/) { return 0; }
};

// An output file, created empty.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes `count` bytes and gives how many were stored (fewer on a full disk).
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // The file's length; the write position is kept.
  virtual uint64_t Size() = 0;
  // True when Truncate can take back everything written (a regular file,
  // not a pipe or a device). A file that cannot never gets output that
  // might have to be taken back.
  virtual bool CanTruncate() { return false; }
  // Empties the file; the next write starts at its beginning again.
  virtual void Truncate() {}
};

// One archive found by the search: the name alone, and the path to open.
struct ArchiveMatch {
  std::string name;
  std::string path;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Lists the regular files that `pattern` (an optional directory part and a
  // wildcard name) matches, in the order they are to be processed. An empty
  // list means nothing matched.
  virtual std::vector<ArchiveMatch> FindArchives(const std::string& pattern) = 0;
  // Opens an existing file for reading; nullptr when it cannot be opened.
  virtual std::unique_ptr<InputFile> OpenForReading(const std::string& path) = 0;
  // Creates (or empties) a file for writing; nullptr when that fails.
  virtual std::unique_ptr<OutputFile> CreateFile(const std::string& path) = 0;
  // True when `path` names an existing directory.
  virtual bool IsDirectory(const std::string& path) = 0;
  // Creates one directory; the outcome is deliberately not reported.
  virtual void CreateDirectory(const std::string& path) = 0;
  // The current directory's path, without a final separator.
  virtual std::string CurrentDirectory() = 0;
};

// Standard output. Write raises EInOutError when the output cannot be
// written; on a terminal every write is shown at once.
class Console {
 public:
  virtual ~Console() = default;
  virtual void Write(std::string_view text) = 0;
  // Pushes out anything buffered; raises EInOutError on failure.
  virtual void Flush() = 0;
};

// The process-wide facts the failure report needs.
class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  // Base name of the running executable.
  virtual std::string ModuleName() = 0;
  // Offset of a code address from the start of the loaded program.
  virtual uint32_t CodeOffset(const void* address) = 0;
};

}  // namespace qv
