// Streams one input file into an archive entry: as one zlib stream, or
// stored, on the caller's thread. Memory stays bounded by one piece whatever
// the file's size. The bytes are those the packer's workers give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack/piece_encoder.h"
#include "platform/pack_platform.h"
#include "platform/platform.h"

namespace qv {

// The zlib header and trailer around an entry's deflate data.
inline constexpr uint64_t kZlibOverhead = 6;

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
  void Rewind() { SeekTo(0); }
  // To byte `offset`.
  void SeekTo(uint64_t offset);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<InputFile> file_;
};

enum class DeflateOutcome {
  kCompressed,  // the sink received the whole stream, shorter than the file
  kNotSmaller,  // stopped: the stream would be at least as long as the file
};

// Throws PackError saying that the file at `path` changed size.
[[noreturn]] void ThrowChangedSize(const std::string& path);

// Compresses files one after another with one compressor and one pair of
// buffers, kept between files rather than made anew, which keeps the heap
// from growing and shrinking with every file.
class FileDeflater {
 public:
  // `level` from 1 to kMaxLevel. Throws PackError when the compressor
  // cannot start.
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
  PieceEncoder encoder_;
  std::vector<uint8_t> input_;
  std::string piece_;
};

// Copies exactly `size` bytes of `source` from its first byte to `sink`.
// Throws PackError when the file does not hold exactly `size` bytes.
void CopyFile(SourceFile& source, uint64_t size, const ByteSink& sink,
              const ReadProgress& progress = {});

}  // namespace qv
