// The program body: banner, usage, the archive search, each archive in
// turn, and the way every run ends.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace qv {

// Runs the tool with the parameters after the program name and gives the
// exit code: 0 for every orderly end, 1 after a fatal failure, which is
// reported on the console. Console output is flushed before it returns.
int RunProgram(const std::vector<std::string>& parameters, Platform& platform);

// Expands each "%s" of `pattern` with the next argument (empty when none
// is left); every other byte is copied.
std::string FormatMessage(std::string_view pattern, const std::vector<std::string>& arguments);

}  // namespace qv
