/*
 * Reads one input file for an archive entry and either deflates it into a zlib stream or copies it
 * as it is, handing bytes to a sink as they come. SourceFile wraps the opened file and turns read
 * and seek failures into PackError. FileDeflater keeps one encoder and one input buffer across
 * files. A caller that gets kNotSmaller from Deflate can then call CopyFile on the same
 * SourceFile, which rewinds it first. Both paths ask for one byte past the expected end, to catch
 * a file that grew.
 */
#include "pack/entry_compression.h"

#include <memory>
#include <vector>

#include "pack/pack_error.h"

namespace qv {

void ThrowChangedSize(const std::string& path) {
  throw PackError(Quoted(path) + " changed size while it was being packed");
}

SourceFile::SourceFile(const PackFiles& files, const std::string& path) : path_(path) {
  OpenedFile opened = files.OpenInputFile(path);
  // A path that is no longer a regular file gets its own message; any other open failure carries
  // the platform's error text.
  if (opened.failure == OpenFailure::kNotRegularFile) {
    throw PackError("cannot open " + Quoted(path) + ": it is no longer a regular file");
  }
  if (!opened.file) throw PackError("cannot open " + Quoted(path) + ": " + opened.error);
  file_ = std::move(opened.file);
}

size_t SourceFile::Read(uint8_t* buffer, size_t size) {
  const size_t count = file_->Read(buffer, size);
  // A short count alone means end of file; only a set failure flag turns it into an error.
  if (count < size && file_->Failed()) {
    throw PackError("cannot read " + Quoted(path_) + ": " + file_->ErrorText());
  }
  return count;
}

void SourceFile::SeekTo(uint64_t offset) {
  file_->Seek(offset);
  if (file_->Failed()) {
    throw PackError("cannot read " + Quoted(path_) + ": " + file_->ErrorText());
  }
}

FileDeflater::FileDeflater(int level) : encoder_(level), input_(kPieceSize) {}

FileDeflater::~FileDeflater() = default;

DeflateOutcome FileDeflater::Deflate(SourceFile& source, uint64_t size, const ByteSink& sink,
                                     const ReadProgress& progress) {
  // A zlib stream takes at least the 6 bytes of header and trailer, so a file of 6 bytes or less
  // can never come out smaller.
  if (size <= kZlibOverhead) return DeflateOutcome::kNotSmaller;
  const std::string header = ZlibHeader(encoder_.level());
  uint64_t offset = 0;
  uint64_t written = header.size();
  uint32_t adler = 1;
  while (offset < size) {
    const uint64_t left = size - offset;
    const size_t length = left < kPieceSize ? static_cast<size_t>(left) : kPieceSize;
    if (source.Read(input_.data(), length) != length) ThrowChangedSize(source.path());
    const bool last = length == left;
    uint8_t extra;
    // After the last piece one more byte is asked for: getting it means the file grew past `size`.
    if (last && source.Read(&extra, 1) != 0) ThrowChangedSize(source.path());
    if (progress) progress(length);
    // Each piece's Adler-32 is computed from 1 and folded into the running value by the piece's
    // length.
    adler = CombineAdler32(adler, UpdateAdler32(1, input_.data(), length), length);
    // The same limit as the packer's workers use, then the same total.
    const size_t limit = static_cast<size_t>(size - kZlibOverhead);
    // Gives up when Encode returns false, or when the header, the pieces so far, this piece and
    // the 4-byte Adler trailer would reach `size`. For size 100, a 2-byte header and a 95-byte
    // piece give 101.
    if (!encoder_.Encode(input_.data(), length, last, limit, piece_) ||
        written + piece_.size() + 4 >= size) {
      return DeflateOutcome::kNotSmaller;
    }
    // The header goes out only once the first piece has passed the check, so giving up on the
    // first piece leaves the sink untouched.
    if (offset == 0) sink(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    sink(reinterpret_cast<const uint8_t*>(piece_.data()), piece_.size());
    written += piece_.size();
    offset += length;
  }
  const std::string trailer = ZlibTrailer(adler);
  sink(reinterpret_cast<const uint8_t*>(trailer.data()), trailer.size());
  return DeflateOutcome::kCompressed;
}

void CopyFile(SourceFile& source, uint64_t size, const ByteSink& sink,
              const ReadProgress& progress) {
  // Rewinds so that a file that Deflate read in part before giving up is copied from its first
  // byte.
  source.Rewind();
  std::vector<uint8_t> buffer(kPieceSize);
  uint64_t remaining = size;
  while (remaining > 0) {
    const size_t want = remaining < buffer.size() ? static_cast<size_t>(remaining) : buffer.size();
    const size_t count = source.Read(buffer.data(), want);
    if (count != want) ThrowChangedSize(source.path());
    sink(buffer.data(), count);
    if (progress) progress(count);
    remaining -= count;
  }
  // A file that grew is caught here rather than packed cut short.
  uint8_t extra;
  if (source.Read(&extra, 1) != 0) ThrowChangedSize(source.path());
}

}  // namespace qv
