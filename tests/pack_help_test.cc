// The packer's help texts, in both flavours: every option the parser takes
// is named in its command's help, the Windows texts speak cmd.exe, and the
// built program shows its own flavour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "pack/pack_error.h"
#include "pack/pack_help.h"
#include "pack/pack_options.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ProgramResult;
using pack_testing::RunPackProgram;
using pack_testing::ScratchDir;
using pack_testing::UnderWine;

constexpr HelpFlavour kFlavours[] = {HelpFlavour::kPosix, HelpFlavour::kWindows};

struct CommandOptions {
  const char* name;
  PackCommand command;
  // Every option of the command, each spelling of it.
  std::vector<std::string> options;
};

const std::vector<CommandOptions>& Commands() {
  static const std::vector<CommandOptions> kCommands = {
      {"create", PackCommand::kCreate,
       {"-0", "-1", "-12", "--best", "--store", "-C", "-j", "--threads", "--skip-bad",
        "--allow-empty", "-f", "--force", "-q", "--quiet", "-O", "-h", "--help"}},
      {"update", PackCommand::kUpdate,
       {"-0", "-1", "-12", "--best", "--store", "-C", "--skip-bad", "--as", "--changed-only",
        "-f", "--force", "-q", "--quiet", "-O", "-h", "--help"}},
      {"delete", PackCommand::kDelete,
       {"--masks", "--allow-empty", "-f", "--force", "-v", "--verbose", "-q", "--quiet", "-O",
        "-h", "--help"}},
      {"diff", PackCommand::kDiff, {"-v", "--verbose", "--stat", "-O", "-h", "--help"}},
      {"list", PackCommand::kList, {"--masks", "-1", "--json", "-O", "-h", "--help"}},
      {"verify", PackCommand::kVerify, {"--masks", "-O", "-h", "--help"}},
      {"extract", PackCommand::kExtract,
       {"--masks", "-C", "-o", "--overwrite", "-n", "--no-overwrite", "-p", "--stdout",
        "--junk-paths", "--strip-components", "-v", "--verbose", "-q", "--quiet", "-O", "-h",
        "--help"}},
  };
  return kCommands;
}

// Whether `text` names `option` as a word of its own: "-1" is not named by
// "-12", nor "-v" by "--verbose".
bool NamesOption(const std::string& text, const std::string& option) {
  const auto part_of_option = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
  };
  for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
    const size_t end = at + option.size();
    if ((at == 0 || !part_of_option(text[at - 1])) &&
        (end == text.size() || !part_of_option(text[end]))) {
      return true;
    }
  }
  return false;
}

// Whether the parser takes `option` for `command` (with a value where the
// option needs one).
bool ParserTakes(const std::string& command, const std::string& option) {
  static const std::map<std::string, std::string> kValues = {
      {"-C", "dir"},  {"--store", "*.ogg"}, {"-j", "2"},
      {"--threads", "2"}, {"--as", "name"}, {"-O", "cp1252"},
      {"--strip-components", "1"},
  };
  std::vector<std::string> args = {command, option};
  if (const auto value = kValues.find(option); value != kValues.end()) {
    args.push_back(value->second);
  }
  args.insert(args.end(), {"a.res", "b"});
  try {
    ParsePackArguments(args);
  } catch (const UsageError& error) {
    return std::string(error.what()).rfind("unknown option", 0) != 0;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "the text ends without a newline";
  return lines;
}

// The options listed above are the parser's: every option it takes for a
// command is listed for that command, in any spelling listed anywhere.
TEST(PackHelpTest, OptionListIsTheParsers) {
  std::vector<std::string> every_option;
  for (const CommandOptions& command : Commands()) {
    every_option.insert(every_option.end(), command.options.begin(), command.options.end());
  }
  for (const CommandOptions& command : Commands()) {
    for (const std::string& option : every_option) {
      if (!ParserTakes(command.name, option)) continue;
      EXPECT_NE(std::find(command.options.begin(), command.options.end(), option),
                command.options.end())
          << command.name << " takes " << option << ", which its list leaves out";
    }
  }
}

TEST(PackHelpTest, EachCommandsHelpNamesItsOptions) {
  for (const HelpFlavour flavour : kFlavours) {
    const bool windows = flavour == HelpFlavour::kWindows;
    for (const CommandOptions& command : Commands()) {
      SCOPED_TRACE(std::string(command.name) + (windows ? " (Windows)" : " (POSIX)"));
      const std::string help = PackCommandHelp(command.command, flavour);
      EXPECT_EQ(help.rfind("Usage: quenvadrix-pack " + std::string(command.name), 0), 0u) << help;
      for (const std::string& option : command.options) {
        if (windows && option == "-O") continue;  // refused on Windows
        EXPECT_TRUE(NamesOption(help, option)) << option << " is missing from:\n" << help;
      }
      // Each page is about its own command: no other command's options.
      for (const CommandOptions& other : Commands()) {
        for (const std::string& option : other.options) {
          if (std::find(command.options.begin(), command.options.end(), option) !=
              command.options.end()) {
            continue;
          }
          EXPECT_FALSE(NamesOption(help, option)) << option << " is not an option of "
                                                  << command.name;
        }
      }
    }
  }
}

// Both flavours fit a console of 80 columns, the overview 40 lines; the
// Windows texts use cmd.exe's quotes and no option or pager Windows lacks.
TEST(PackHelpTest, FlavoursKeepTheirRules) {
  for (const HelpFlavour flavour : kFlavours) {
    const bool windows = flavour == HelpFlavour::kWindows;
    std::vector<std::string> texts = {PackOverviewHelp(flavour), UsageErrorHint(flavour)};
    for (const CommandOptions& command : Commands()) {
      texts.push_back(PackCommandHelp(command.command, flavour));
    }
    EXPECT_LE(Lines(texts.front()).size(), 40u) << texts.front();
    EXPECT_EQ(texts.front().find(windows ? "README.txt" : "man quenvadrix-pack") !=
                  std::string::npos,
              true)
        << texts.front();
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      for (const std::string& line : Lines(text)) {
        EXPECT_LE(line.size(), 79u) << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
      }
      if (windows) {
        EXPECT_EQ(text.find('\''), std::string::npos);
        EXPECT_EQ(text.find("| less"), std::string::npos);
        EXPECT_FALSE(NamesOption(text, "-O"));
        EXPECT_EQ(text.find("man quenvadrix-pack"), std::string::npos);
      }
    }
  }
  // The POSIX examples quote wildcards for the shell, the Windows ones with
  // double quotes.
  EXPECT_NE(PackCommandHelp(PackCommand::kList, HelpFlavour::kPosix).find("'*.dds'"),
            std::string::npos);
  EXPECT_NE(PackCommandHelp(PackCommand::kList, HelpFlavour::kWindows).find("\"*.dds\""),
            std::string::npos);
}

// The built program, the Linux one or the Windows one under Wine: each way
// of asking for help, and the flavour of the system it was built for.
TEST(PackHelpEndToEnd, HelpOfTheProgram) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // the start of stdout
    std::string err;  // in stderr
  };
  const Case kCases[] = {
      {{"--help"}, 0, "Usage: quenvadrix-pack COMMAND", ""},
      {{"/?"}, 0, "Usage: quenvadrix-pack COMMAND", ""},
      {{"x", "--help"}, 0, "Usage: quenvadrix-pack extract", ""},
      {{"help", "list"}, 0, "Usage: quenvadrix-pack list", ""},
      {{"list", "/?"}, 0, "Usage: quenvadrix-pack list", ""},
      {{"help", "nosuchverb"}, 2, "", "unknown command \"nosuchverb\""},
      // Where help is, in the quotes of the system's shell.
      {{"frobnicate"}, 2, "",
       UnderWine() ? "\nTry \"quenvadrix-pack --help\" for more information."
                   : "\nTry 'quenvadrix-pack --help' for more information."},
  };
  ScratchDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramResult result = RunPackProgram(c.args, dir.path());
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    // A console on Windows ends lines with "\r\n"; compare the text alone.
    std::string out = result.out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    if (c.exit_code == 0) {
      const HelpFlavour flavour = UnderWine() ? HelpFlavour::kWindows : HelpFlavour::kPosix;
      const std::vector<std::string> args(c.args.begin(), c.args.end());
      const PackOptions options = ParsePackArguments(args);
      EXPECT_EQ(out, options.help_command == PackCommand::kHelp
                         ? PackOverviewHelp(flavour)
                         : PackCommandHelp(options.help_command, flavour));
    }
  }
}

}  // namespace
}  // namespace qv
