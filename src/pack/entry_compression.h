// Streams one input file into an archive entry: as one zlib stream, or
// stored. Memory stays bounded by one piece whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/pack_platform.h"

namespace qv {

// Input is read in pieces of this size; the compressed bytes depend on it,
// so it is fixed for every way a file is compressed.
inline constexpr size_t kPieceSize = 65536;

// Receives output bytes in order.
using ByteSink = std::function<void(const uint8_t* data, size_t size)>;
// Told how many input bytes were just consumed; may be empty.
using ReadProgress = std::function<void(size_t bytes)>;

// An input file open for reading; closes it on destruction.
class SourceFile {
 public:
  // Throws PackError when the file cannot be opened.
  SourceFile(const PackFiles& files, const std::string& path);
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Reads up to `size` bytes; fewer only at the end. Throws on a read error.
  size_t Read(uint8_t* buffer, size_t size);
  // Back to the first byte.
  void Rewind();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<ReadableFile> file_;
};

enum class DeflateOutcome {
  kCompressed,  // the sink received the whole stream, shorter than the file
  kNotSmaller,  // stopped: the stream would be at least as long as the file
};

// Compresses files one after another with one zlib state and one pair of
// buffers, reset between files rather than made anew, which keeps the heap
// from growing and shrinking with every file.
class FileDeflater {
 public:
  // `level` from 1 to 9. Throws PackError when zlib cannot start.
  explicit FileDeflater(int level);
  ~FileDeflater();
  FileDeflater(const FileDeflater&) = delete;
  FileDeflater& operator=(const FileDeflater&) = delete;

  // Compresses the `size` bytes of `source` as one zlib stream, handing it to
  // `sink`. Gives up with kNotSmaller as soon as the stream would reach
  // `size` bytes, so the sink never receives that many; such a file must be
  // stored (equal sizes mean "stored" when read). Throws PackError when the
  // file does not hold exactly `size` bytes.
  DeflateOutcome Deflate(SourceFile& source, uint64_t size, const ByteSink& sink,
                         const ReadProgress& progress = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Copies exactly `size` bytes of `source` from its first byte to `sink`.
// Throws PackError when the file does not hold exactly `size` bytes.
void CopyFile(SourceFile& source, uint64_t size, const ByteSink& sink,
              const ReadProgress& progress = {});

}  // namespace qv
