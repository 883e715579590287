// Writes an archive whose compressed entries are all damaged at their end:
// each stream's last byte (the Adler-32's) is flipped, so that every entry
// decodes in full before it fails. For timing what a run does with entries
// that fail: the packer's extract and verify against the unpacker.
//   qv_damaged_archive COUNT OUT.res
// Each entry holds about 64 KiB of words, different for every entry; the
// same count always gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive_format.h"
#include "archive/archive_writer.h"
#include "bench_random.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv_damaged_archive COUNT OUT.res\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  qv::bench::BenchRandom next;
  static const char* const kWords[] = {"archive", "entry", "stream", "block", "window",
                                       "level",   "map",   "sound", "model", "texture",
                                       "the",     "of",    "and",   "a",     "to"};
  qv::ArchiveWriter writer;
  for (long i = 0; i < count; ++i) {
    std::string text;
    while (text.size() < 65000) {
      text += kWords[next() % std::size(kWords)];
      text += next() % 9 == 0 ? '\n' : ' ';
      if (next() % 7 == 0) text += std::to_string(next() % 100000);
    }
    writer.AddFile("d" + std::to_string(i / 100) + "\\f" + std::to_string(i) + ".txt", text,
                   qv::ArchiveWriter::Method::kCompress);
  }
  std::string archive = writer.Finish();
  const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
  const qv::ArchiveHeader header = qv::ParseHeader(bytes);
  size_t position = 0;
  for (uint32_t i = 0; i < header.entry_count; ++i) {
    const qv::DirectoryEntry entry = qv::ParseRecord(bytes + qv::kHeaderSize, position);
    position += entry.record_size;
    archive[entry.data_offset + entry.packed_size - 1] ^= 0x5A;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(archive.data(), 1, archive.size(), out) != archive.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
