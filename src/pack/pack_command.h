// Runs one packer command line: the whole program apart from main().
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/pack_platform.h"

namespace qv {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // failed, or the archive is damaged
inline constexpr int kExitUsage = 2;
// diff: 0 the same files, 1 they differ, 2 the archives could not be compared.
inline constexpr int kExitDiffError = 2;

// Runs the command in `args` (without the program name) on `platform`.
// Results go to `out`, messages prefixed with the program name to `err`.
// `show_progress` allows a progress bar on the platform's standard error for
// long runs.
int RunPackCommand(const PackPlatform& platform, const std::vector<std::string>& args,
                   std::ostream& out, std::ostream& err, bool show_progress);

}  // namespace qv
