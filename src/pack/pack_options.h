// The packer's command line.
#pragma once

#include <string>
#include <vector>

#include "pack/archive_packer.h"

namespace qv {

inline constexpr char kPackProgramName[] = "quenvadrix-pack";
inline constexpr int kMaxThreads = 64;

enum class PackCommand { kCreate, kList, kVerify, kHelp, kVersion };

struct PackOptions {
  PackCommand command = PackCommand::kHelp;
  std::string archive;             // create only
  std::vector<std::string> paths;  // create only
  // list and verify: the archives, and for list the masks after them (see
  // SplitListOperands).
  std::vector<std::string> operands;
  std::string directory;           // -C: base of relative PATHs
  int level = kDefaultLevel;
  std::vector<std::string> store_patterns;
  int threads = 0;  // 0: one per core
  bool skip_bad = false;     // pack what can be packed, still fail
  bool allow_empty = false;  // an archive without entries is wanted
  bool force = false;        // replace a read-only archive
};

// Parses the arguments after the program name. Throws UsageError.
PackOptions ParsePackArguments(const std::vector<std::string>& args);

// The operands of "list": the first names an archive, and so does each one
// after it that names an existing file; the first that does not, and every
// one after it, is a mask, as on the unpacker's command line.
struct ListOperands {
  std::vector<std::string> archives;
  std::vector<std::string> masks;  // "*.*" when none are given
};
ListOperands SplitListOperands(const PackFiles& files, const std::vector<std::string>& operands);

std::string PackHelpText();
std::string PackVersionText();

}  // namespace qv
