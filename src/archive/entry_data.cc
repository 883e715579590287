#include "archive/entry_data.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "app/fatal_error.h"

namespace qv {
namespace {

void ReadExactly(InputFile& archive, uint8_t* buffer, size_t count) {
  if (archive.Read(buffer, count) != count) RaiseFatal(FatalKind::EReadError, "Stream read error");
}

void WriteExactly(OutputFile& output, const uint8_t* buffer, size_t count) {
  if (count == 0) return;
  if (output.Write(buffer, count) != count) {
    RaiseFatal(FatalKind::EWriteError, "Stream write error");
  }
}

// zlib's state, ended on every way out of InflateEntry.
class InflateStream {
 public:
  InflateStream() {
    std::memset(&stream_, 0, sizeof(stream_));
    // The version is the one the format was defined against; zlib accepts
    // any 1.x caller. Only exhausted memory can make this fail.
    if (inflateInit_(&stream_, "1.1.3", static_cast<int>(sizeof(z_stream))) == Z_MEM_ERROR) {
      RaiseFatal(FatalKind::EOutOfMemory, "Out of memory");
    }
  }
  ~InflateStream() { inflateEnd(&stream_); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_;
};

}  // namespace

EntryBuffers::EntryBuffers()
    : input(new uint8_t[kInflateBufferSize]), output(new uint8_t[kInflateBufferSize]) {}

bool CopyStoredEntry(InputFile& archive, OutputFile& output, uint32_t size,
                     EntryBuffers& buffers) {
  uint32_t left = size;
  while (left > 0) {
    const size_t piece = std::min<size_t>(left, kCopyPieceSize);
    ReadExactly(archive, buffers.input.get(), piece);
    WriteExactly(output, buffers.input.get(), piece);
    left -= static_cast<uint32_t>(piece);
  }
  return output.Size() == size;
}

int InflateEntry(InputFile& archive, OutputFile& output, uint32_t packed_size,
                 EntryBuffers& buffers) {
  InflateStream inflater;
  z_stream* stream = inflater.get();
  uint32_t left = packed_size;
  int status = Z_OK;
  // Runs at least once, so an empty entry still asks zlib (which answers
  // Z_BUF_ERROR for no input).
  do {
    const uint32_t chunk = std::min<uint32_t>(left, kInflateBufferSize);
    // Nothing unread may reach zlib: a chunk past the end of the archive is
    // a read failure, as for a stored entry.
    ReadExactly(archive, buffers.input.get(), chunk);
    left -= chunk;
    stream->next_in = buffers.input.get();
    stream->avail_in = chunk;
    do {
      stream->next_out = buffers.output.get();
      stream->avail_out = kInflateBufferSize;
      stream->total_out = 0;
      status = inflate(stream, Z_NO_FLUSH);
      WriteExactly(output, buffers.output.get(), kInflateBufferSize - stream->avail_out);
    } while (stream->avail_in > 0 && status == Z_OK);
  } while (left > 0);
  return status;
}

MessageId WriteEntryData(InputFile& archive, OutputFile& output, uint32_t unpacked_size,
                         uint32_t packed_size, EntryBuffers& buffers) {
  if (unpacked_size == packed_size) {
    return CopyStoredEntry(archive, output, unpacked_size, buffers) ? MsgEntryOk
                                                                    : MsgEntryFailed;
  }
  // A stream cut short (Z_OK), one that wants a preset dictionary and every
  // error leave the entry failed: only a stream that reached its end is good.
  return InflateEntry(archive, output, packed_size, buffers) == Z_STREAM_END ? MsgEntryOk
                                                                             : MsgEntryFailed;
}

}  // namespace qv
