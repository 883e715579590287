// blockcodec: the message-block compression format from the command line.
//
//   blockcodec encode                    raw bytes on stdin -> stream on stdout
//   blockcodec decode [--stop-after K]   stream on stdin -> bytes on stdout
//
// decode feeds DecodeStream in full chunks of 8,192 bytes (only the last one
// shorter), writes every delivered byte, and exits with the decoder's result
// (0, or 2 for a malformed stream). With --stop-after K the write callback
// asks the decoder to stop on its K-th call, after writing that call's bytes.
//
//   blockcodec --help                    usage on stdout, exit code 0
//
// A call it does not understand prints the usage on stderr and exits with 2.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block_encoder.h"
#include "messages/decode_stream.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitIoError = 74;

long g_stop_after = 0;
long g_write_calls = 0;
bool g_write_failed = false;

// Reads until `size` bytes or the end of stdin, so a pipe that delivers less
// per read still yields full chunks.
size_t ReadFully(uint8_t* buffer, size_t size) {
  size_t total = 0;
  while (total < size) {
    const size_t n = std::fread(buffer + total, 1, size - total, stdin);
    if (n == 0) break;
    total += n;
  }
  return total;
}

int32_t ReadChunk(uint8_t* buffer, uint32_t size) {
  return static_cast<int32_t>(ReadFully(buffer, size));
}

int32_t WriteChunk(const uint8_t* buffer, uint32_t count) {
  if (std::fwrite(buffer, 1, count, stdout) != count) g_write_failed = true;
  ++g_write_calls;
  return g_stop_after > 0 && g_write_calls == g_stop_after ? qv::kStopDecoding : 0;
}

int Encode() {
  std::vector<uint8_t> input;
  uint8_t chunk[65536];
  for (size_t n; (n = ReadFully(chunk, sizeof(chunk))) > 0;)
    input.insert(input.end(), chunk, chunk + n);
  if (std::ferror(stdin)) return kExitIoError;
  const std::vector<uint8_t> stream = qv::EncodeStream(input);
  if (std::fwrite(stream.data(), 1, stream.size(), stdout) != stream.size()) return kExitIoError;
  return std::fflush(stdout) == 0 ? 0 : kExitIoError;
}

int Decode() {
  const int result = qv::DecodeStream(WriteChunk, ReadChunk);
  if (std::fflush(stdout) != 0 || g_write_failed) return kExitIoError;
  return result;
}

constexpr char kUsage[] =
    "usage: blockcodec encode              raw bytes on stdin -> stream on stdout\n"
    "       blockcodec decode [--stop-after K]\n"
    "                                      stream on stdin -> bytes on stdout;\n"
    "                                      exit code 2 for a malformed stream\n"
    "       blockcodec --help\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int Help() {
  std::fputs(kUsage, stdout);
  return std::fflush(stdout) == 0 ? 0 : kExitIoError;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if ((command == "--help" || command == "-h") && argc == 2) return Help();
  if (command == "encode" && argc == 2) return Encode();
  if (command != "decode") return Usage();
  if (argc == 4 && std::strcmp(argv[2], "--stop-after") == 0) {
    char* end = nullptr;
    errno = 0;
    g_stop_after = std::strtol(argv[3], &end, 10);
    if (errno != 0 || *end != '\0' || end == argv[3] || g_stop_after < 1) return Usage();
  } else if (argc != 2) {
    return Usage();
  }
  return Decode();
}
