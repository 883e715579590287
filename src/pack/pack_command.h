// Runs one packer command line: the whole program apart from main().
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "pack/pack_error.h"
#include "platform/pack_platform.h"

namespace qv {

// Runs the command in `args` (without the program name) on `platform`.
// Results go to `out`, messages prefixed with the program name to `err`.
// `show_progress` allows a progress bar on the platform's standard error for
// long runs.
int RunPackCommand(const PackPlatform& platform, const std::vector<std::string>& args,
                   std::ostream& out, std::ostream& err, bool show_progress);

}  // namespace qv
