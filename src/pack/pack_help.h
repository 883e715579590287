// The packer's help: a short overview of every command and one page per
// command, in the words of the system's command line (cmd.exe's quotes and
// paths on Windows, a POSIX shell's elsewhere).
#pragma once

#include <string>

#include "pack/pack_options.h"

namespace qv {

enum class HelpFlavour { kPosix, kWindows };

// The flavour of the program being built: Windows users read its help in
// cmd.exe, where single quotes quote nothing and -O is refused.
#ifdef _WIN32
inline constexpr HelpFlavour kSystemHelpFlavour = HelpFlavour::kWindows;
#else
inline constexpr HelpFlavour kSystemHelpFlavour = HelpFlavour::kPosix;
#endif

// "quenvadrix-pack --help": the commands, common forms, the exit codes and
// where the rest is. At most 40 lines.
std::string PackOverviewHelp(HelpFlavour flavour);

// "quenvadrix-pack COMMAND --help": one command in full. `command` is one of
// the commands that work on archives (not kHelp or kVersion).
std::string PackCommandHelp(PackCommand command, HelpFlavour flavour);

// The line after a usage error that says where help is, quoted for the
// flavour's shell.
std::string UsageErrorHint(HelpFlavour flavour);

}  // namespace qv
