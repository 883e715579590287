#include "pack/entry_compression.h"

#include <zlib.h>

#include <memory>
#include <vector>

#include "pack/pack_error.h"

namespace qv {
namespace {

[[noreturn]] void ThrowChanged(const std::string& path) {
  throw PackError(Quoted(path) + " changed size while it was being packed");
}

}  // namespace

SourceFile::SourceFile(const PackFiles& files, const std::string& path) : path_(path) {
  OpenedFile opened = files.OpenInputFile(path);
  if (opened.failure == OpenFailure::kNotRegularFile) {
    throw PackError("cannot open " + Quoted(path) + ": it is no longer a regular file");
  }
  if (!opened.file) throw PackError("cannot open " + Quoted(path) + ": " + opened.error);
  file_ = std::move(opened.file);
}

size_t SourceFile::Read(uint8_t* buffer, size_t size) {
  const size_t count = file_->Read(buffer, size);
  if (count < size && file_->Failed()) {
    throw PackError("cannot read " + Quoted(path_) + ": " + file_->ErrorText());
  }
  return count;
}

void SourceFile::Rewind() {
  if (!file_->Seek(0)) {
    throw PackError("cannot read " + Quoted(path_) + ": " + file_->ErrorText());
  }
}

struct FileDeflater::State {
  z_stream stream{};
  std::vector<uint8_t> input = std::vector<uint8_t>(kPieceSize);
  std::vector<uint8_t> output = std::vector<uint8_t>(kPieceSize);
};

FileDeflater::FileDeflater(int level) : state_(std::make_unique<State>()) {
  if (deflateInit(&state_->stream, level) != Z_OK) {
    throw PackError("zlib: cannot start compression");
  }
}

FileDeflater::~FileDeflater() { deflateEnd(&state_->stream); }

DeflateOutcome FileDeflater::Deflate(SourceFile& source, uint64_t size, const ByteSink& sink,
                                     const ReadProgress& progress) {
  z_stream& stream = state_->stream;
  std::vector<uint8_t>& input = state_->input;
  std::vector<uint8_t>& output = state_->output;
  // A fresh stream for every file, as if newly made.
  if (deflateReset(&stream) != Z_OK) throw PackError("zlib: cannot start compression");
  stream.avail_in = 0;  // input left over from a file given up on
  uint64_t read_total = 0;
  uint64_t written_total = 0;
  bool at_end = false;
  while (true) {
    if (stream.avail_in == 0 && !at_end) {
      const size_t count = source.Read(input.data(), input.size());
      read_total += count;
      if (read_total > size) ThrowChanged(source.path());
      at_end = count < input.size();
      if (at_end && read_total != size) ThrowChanged(source.path());
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(count);
      if (progress && count > 0) progress(count);
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = deflate(&stream, at_end ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) throw PackError("zlib: compression failed");
    const size_t produced = output.size() - stream.avail_out;
    if (written_total + produced >= size) return DeflateOutcome::kNotSmaller;
    if (produced > 0) sink(output.data(), produced);
    written_total += produced;
    if (status == Z_STREAM_END) return DeflateOutcome::kCompressed;
  }
}

void CopyFile(SourceFile& source, uint64_t size, const ByteSink& sink,
              const ReadProgress& progress) {
  source.Rewind();
  std::vector<uint8_t> buffer(kPieceSize);
  uint64_t remaining = size;
  while (remaining > 0) {
    const size_t want = remaining < buffer.size() ? static_cast<size_t>(remaining) : buffer.size();
    const size_t count = source.Read(buffer.data(), want);
    if (count != want) ThrowChanged(source.path());
    sink(buffer.data(), count);
    if (progress) progress(count);
    remaining -= count;
  }
  // A file that grew is caught here rather than packed cut short.
  uint8_t extra;
  if (source.Read(&extra, 1) != 0) ThrowChanged(source.path());
}

}  // namespace qv
