// AbbreviatePath and MakeDirectoryPath on arbitrary paths.
//
// AbbreviatePath is compared with a plain model: the first component, "\..",
// and the shortest tail (at a "\") that brings the length to limit - 3 or
// below, giving up when fewer than two "\" are left. So the result is never
// longer than needed, and longer than the limit only when nothing more can
// be removed.
//
// MakeDirectoryPath runs against the in-memory file system, with arbitrary
// lead-byte tables and some ancestors already present. Its creations and
// queries are compared with a model of the climb written as a loop, with
// its own forward-scanning rule for double-byte characters.
//
// Input: byte 0 the limit; byte 1 flags (bit 0: a lead-byte table follows
// in the next 32 bytes as a bit set); then 8 bytes choosing which ancestors
// exist; the rest is the path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/output_paths.h"
#include "fake_platform.h"

namespace {

using qv::LeadByteTable;

[[noreturn]] void Fail(const char* what, std::string_view path) {
  std::fprintf(stderr, "paths_fuzzer: %s: \"%.*s\"\n", what, static_cast<int>(path.size()),
               path.data());
  std::abort();
}

std::string ModelAbbreviate(std::string_view name, int limit) {
  if (static_cast<int64_t>(name.size()) < limit) return std::string(name);
  std::vector<size_t> separators;
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == '\\') separators.push_back(i);
  // Removing up to separator t leaves name[0, s0) + name[st, end).
  size_t t = 0;
  auto length_after = [&](size_t k) { return name.size() - (separators[k] - separators[0]); };
  while (t + 1 < separators.size() && static_cast<int64_t>(length_after(t)) > limit - 3) ++t;
  if (t == 0) return std::string(name);
  return std::string(name.substr(0, separators[0])) + "\\.." +
         std::string(name.substr(separators[t]));
}

// Marks which bytes are the second byte of a double-byte character, by
// walking characters from the start.
std::vector<bool> TrailBytes(std::string_view path, const LeadByteTable& lead) {
  std::vector<bool> trail(path.size(), false);
  for (size_t i = 0; i < path.size();) {
    if (lead[static_cast<unsigned char>(path[i])] && i + 1 < path.size()) {
      trail[i + 1] = true;
      i += 2;
    } else {
      i += 1;
    }
  }
  return trail;
}

std::string DropFinalSeparator(std::string path, const LeadByteTable& lead) {
  if (!path.empty() && path.back() == '\\' && !TrailBytes(path, lead).back()) path.pop_back();
  return path;
}

size_t ModelDirectoryPart(std::string_view path, const LeadByteTable& lead) {
  const std::vector<bool> trail = TrailBytes(path, lead);
  for (size_t i = path.size(); i > 0; --i)
    if ((path[i - 1] == '\\' || path[i - 1] == ':') && !trail[i - 1]) return i;
  return 0;
}

struct Climb {
  std::vector<std::string> queries;
  std::vector<std::string> created;  // top down
};

Climb ModelMakeDirectoryPath(std::string path, const LeadByteTable& lead,
                             const std::set<std::string>& existing) {
  Climb climb;
  std::vector<std::string> pending;  // bottom up
  while (true) {
    path = DropFinalSeparator(path, lead);
    if (path.size() < 3) break;
    climb.queries.push_back(path);
    if (existing.count(path)) break;
    const size_t parent = ModelDirectoryPart(path, lead);
    if (parent == path.size()) break;
    pending.push_back(path);
    path = path.substr(0, parent);
  }
  climb.created.assign(pending.rbegin(), pending.rend());
  return climb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const int limit = data[0];
  const bool with_lead = data[1] & 1;
  size_t at = 2;
  LeadByteTable lead = qv::NoLeadBytes();
  if (with_lead) {
    if (size < at + 32 + 8) return 0;
    for (int b = 0; b < 256; ++b) lead[b] = (data[at + b / 8] >> (b % 8)) & 1;
    at += 32;
  }
  uint64_t exists_bits = 0;
  for (int i = 0; i < 8; ++i) exists_bits |= uint64_t{data[at + i]} << (8 * i);
  at += 8;
  const std::string path(reinterpret_cast<const char*>(data + at), size - at);

  // AbbreviatePath, on an exact-size copy so that ASan sees a read past it.
  {
    const std::vector<char> copy(path.begin(), path.end());
    const std::string got = qv::AbbreviatePath(std::string_view(copy.data(), copy.size()), limit);
    if (got != ModelAbbreviate(path, limit)) Fail("AbbreviatePath differs from the model", path);
  }

  // Ancestors that exist: the prefixes ending just before the k-th
  // separator, for each k whose bit is set.
  std::set<std::string> existing;
  int k = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\' && path[i] != ':') continue;
    if ((exists_bits >> (k++ % 64)) & 1) existing.insert(path.substr(0, i));
  }
  qv::testing::FakeFileSystem fs;
  fs.directories = existing;
  qv::MakeDirectoryPath(fs, path, lead);
  const Climb expected = ModelMakeDirectoryPath(path, lead, existing);
  if (fs.directory_queries != expected.queries) Fail("MakeDirectoryPath asked otherwise", path);
  if (fs.created_directories != expected.created) Fail("MakeDirectoryPath made otherwise", path);
  // Whatever the model says: only new directories, never a drive or
  // anything of fewer than 3 bytes, each a leading part of the path.
  for (const std::string& made : fs.created_directories) {
    if (existing.count(made) || made.size() < 3 || path.compare(0, made.size(), made) != 0) {
      Fail("MakeDirectoryPath made an unexpected directory", made);
    }
  }
  return 0;
}
