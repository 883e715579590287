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
  std::string archive;
  std::vector<std::string> paths;  // create only
  std::string directory;           // -C: base of relative PATHs
  int level = kDefaultLevel;
  std::vector<std::string> store_patterns;
  int threads = 0;  // 0: one per core
};

// Parses the arguments after the program name. Throws UsageError.
PackOptions ParsePackArguments(const std::vector<std::string>& args);

std::string PackHelpText();
std::string PackVersionText();

}  // namespace qv
