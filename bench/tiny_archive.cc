// Writes an archive of many tiny entries straight from memory, for timing
// the packer's per-entry work (verify against list) without a tree of
// files on disk. The same count always gives the same bytes.
//   qv_tiny_archive COUNT OUT.res
// Entries alternate: a short text line, compressed; a few random bytes,
// kept stored (they do not get smaller); every tenth one empty. Ten
// entries to a folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive_writer.h"
#include "bench_random.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv_tiny_archive COUNT OUT.res\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  qv::bench::BenchRandom next;
  qv::ArchiveWriter writer;
  for (long i = 0; i < count; ++i) {
    const std::string name = "d" + std::to_string(i / 10) + "\\f" + std::to_string(i) + ".txt";
    if (i % 10 == 9) {
      writer.AddFile(name, "");
    } else if (i % 2 == 0) {
      writer.AddFile(name, "line " + std::to_string(i) + " of the tiny corpus, line after line\n",
                     qv::ArchiveWriter::Method::kCompress);
    } else {
      std::string bytes(8 + next() % 24, '\0');
      for (char& c : bytes) c = static_cast<char>(next());
      writer.AddFile(name, bytes, qv::ArchiveWriter::Method::kStore);
    }
  }
  const std::string archive = writer.Finish();
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(archive.data(), 1, archive.size(), out) != archive.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
