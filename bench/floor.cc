// The one-core floor of an unpacking run: what it costs at least to turn an
// archive's entries into files on this machine, whatever the unpacker does
// around it. The archive is read into memory first (not counted); then, on
// one thread, each entry is inflated with ISA-L into memory (stored ones are
// taken as they are) and written to a file of its own in OUTDIR (numbered,
// flat: no folders, no names, no checks). Prints the wall time and the
// process's user and system time of that part.
//   qv_floor ARCHIVE OUTDIR
// OUTDIR must exist and be empty; compare with an unpacker's run into a
// folder on the same file system.
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_format.h"

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0 && ok) {
    // In pieces of 64 KiB, as an unpacker that streams its output writes.
    const ssize_t n = write(fd, data, std::min<size_t>(size, size_t{1} << 16));
    ok = n > 0;
    if (ok) {
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv_floor ARCHIVE OUTDIR\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<uint8_t> archive((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
  if (archive.size() < qv::kHeaderSize) return 1;
  const qv::ArchiveHeader header = qv::ParseHeader(archive.data());
  const uint8_t* directory = archive.data() + qv::kHeaderSize;
  if (qv::kHeaderSize + uint64_t{header.directory_size} > archive.size() ||
      !qv::ValidateDirectory(directory, header.directory_size, header.entry_count)) {
    std::fprintf(stderr, "not a sound archive\n");
    return 1;
  }
  // One buffer for the largest entry, touched before the clock starts.
  uint32_t largest = 0;
  for (uint32_t i = 0, at = 0; i < header.entry_count; ++i) {
    const qv::DirectoryEntry entry = qv::ParseRecord(directory, at);
    at += entry.record_size;
    largest = std::max(largest, entry.unpacked_size);
  }
  std::vector<uint8_t> output(largest);
  inflate_state state;
  const std::string out_dir = argv[2];

  rusage before;
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  size_t offset = 0;
  for (uint32_t i = 0; i < header.entry_count; ++i) {
    const qv::DirectoryEntry entry = qv::ParseRecord(directory, offset);
    offset += entry.record_size;
    if (uint64_t{entry.data_offset} + entry.packed_size > archive.size()) return 1;
    const uint8_t* packed = archive.data() + entry.data_offset;
    const uint8_t* data = packed;
    if (entry.packed_size != entry.unpacked_size) {
      isal_inflate_init(&state);
      state.crc_flag = ISAL_ZLIB;
      state.next_in = const_cast<uint8_t*>(packed);
      state.avail_in = entry.packed_size;
      state.next_out = output.data();
      state.avail_out = entry.unpacked_size;
      if (isal_inflate_stateless(&state) != ISAL_DECOMP_OK) {
        std::fprintf(stderr, "entry %u does not inflate\n", i);
        return 1;
      }
      data = output.data();
    }
    if (!WriteFile(out_dir + "/" + std::to_string(i), data, entry.unpacked_size)) {
      std::fprintf(stderr, "entry %u cannot be written\n", i);
      return 1;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after;
  getrusage(RUSAGE_SELF, &after);
  std::printf("wall %.3f s, user %.3f s, system %.3f s\n", wall,
              Seconds(after.ru_utime) - Seconds(before.ru_utime),
              Seconds(after.ru_stime) - Seconds(before.ru_stime));
  return 0;
}
