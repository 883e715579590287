/*
 * Builds the packer's help texts: one overview and one full page per command, each in a POSIX and
 * a Windows flavour. Each per-command builder starts from its own usage and description block. It
 * then appends shared fragments (selection rules, packing options, quiet, help, code pages) and
 * flavour-specific pieces picked through Flavoured::In, and ends with its exit-status paragraph.
 * The Windows flavour leaves out -O and the code-page paragraph, adds the ANSI-names note where
 * names are written, and quotes with double quotes. PackCommandHelp picks a page by command and
 * falls back to the overview; UsageErrorHint gives the one-line pointer to --help.
 */
#include "pack/pack_help.h"

namespace qv {
namespace {

// Texts that differ between the flavours. The Windows texts never hold a
// single quote (cmd.exe quotes with double quotes alone), a pipe into a
// pager or -O, which the Windows program refuses.
struct Flavoured {
  // Text for every flavour other than kWindows; both members point at string literals, so the
  // pointers returned by In stay valid for the whole run.
  const char* posix;
  const char* windows;
  // Only HelpFlavour::kWindows selects the Windows text; any other value gets the POSIX one.
  // Callers append the result at once, usually on a temporary Flavoured built in the same
  // expression.
  const char* In(HelpFlavour flavour) const {
    return flavour == HelpFlavour::kWindows ? windows : posix;
  }
};

// First line of the archive operand for the commands that take an archive wildcard (list, verify,
// extract); kArchiveWildcard continues it on the next lines.
constexpr char kSelectArchive[] =
    "  ARCHIVE            an archive, or a wildcard in its last component\n";

// The continuation lines of kSelectArchive. The POSIX text also explains why the wildcard must be
// quoted, since an unquoted one is expanded by the shell first; the Windows text only shows the
// pattern with a backslash.
constexpr Flavoured kArchiveWildcard = {
    "                     (\"data/*.res\", quoted so that the shell leaves it\n"
    "                     alone) that the tool expands itself: each archive in\n"
    "                     name order, under its own heading. A name that\n"
    "                     exists is always taken as it is\n",
    "                     (\"data\\*.res\") that the tool expands itself: each\n"
    "                     archive in name order, under its own heading. A\n"
    "                     name that exists is always taken as it is\n"};

// Pattern rules shared by delete, list, verify and extract. Delete appends it without
// kSelectEvery, because its PATTERNs are required there.
constexpr char kSelectPatterns[] =
    "  PATTERN            selects the entries whose whole path it matches: \"/\"\n"
    "                     and \"\\\" both separate, ASCII letters match either\n"
    "                     case, \"*\" any run of characters (\"/\" included), \"?\"\n"
    "                     one character. A PATTERN that names a folder selects\n"
    "                     everything below it (\"gfx\", \"gfx/ui/\").\n";

// After kSelectPatterns, for the commands whose PATTERNs are optional.
constexpr char kSelectEvery[] =
    "                     Without one, every entry is selected. A PATTERN that\n"
    "                     selects no entry is named on stderr and the exit\n"
    "                     status is 1.\n";

// Appended right after the pattern texts on every page that has PATTERNs, so --masks always
// appears inside the selection section rather than among the options.
constexpr char kMasksOption[] =
    "  --masks            the PATTERNs are the file-name masks of quenvadrix,\n"
    "                     so \"list --masks ARCHIVE MASK...\" shows what\n"
    "                     \"quenvadrix ARCHIVE MASK...\" extracts\n";

// What -O takes, after the options (Linux only).
constexpr char kCodePages[] =
    "\n"
    "-O takes the ANSI code page of the Windows machine that made the archive\n"
    "or is to unpack it: cp1252 (Western Europe), cp1250 (Central Europe),\n"
    "cp1251 (Cyrillic), cp932 (Japanese), cp936 (Simplified Chinese), cp949\n"
    "(Korean), cp950 (Traditional Chinese), or any other name iconv knows that\n"
    "keeps ASCII as it is. Without -O names are the bytes they are: on Linux,\n"
    "UTF-8.\n";

// Appended on Windows, in place of -O and kCodePages, by the commands that write or show names
// from the file system (create, update, list). It starts with a newline so it forms its own
// paragraph before "Options:".
constexpr char kAnsiNames[] =
    "\nNames are in the ANSI code page of Windows, as Windows itself takes them.\n";

// Each page lists this last among its options, so on POSIX kCodePages follows it directly.
constexpr char kHelpOption[] = "  -h, --help         this help\n";

// The options of create that update takes too.
constexpr char kPackingOptions[] =
    "  -0 ... -12         compression level, default 6; -0 stores every file.\n"
    "                     Level N is level N of libdeflate: -1 to -9 from\n"
    "                     fastest to smallest, -10 to -12 (near-optimal\n"
    "                     parsing) smaller still and several times slower\n"
    "  --best             the same as -12\n"
    "  --store MASK       store the files whose entries MASK selects, with the\n"
    "                     masks of quenvadrix (\"*.ogg\" does not select\n"
    "                     \"a.b.ogg\": the extension starts at the first \".\");\n"
    "                     a file-name mask, without \"/\" or \"\\\"; repeatable\n"
    "  -C DIR             read relative PATHs from DIR (ARCHIVE stays relative\n"
    "                     to the current folder)\n"
    "  --skip-bad         pack the files that can be packed, report the others\n"
    "                     and still exit with 1\n";

// Used by create, update, delete and extract; diff, list and verify have no quiet option on their
// pages.
constexpr char kQuietOption[] =
    "  -q, --quiet        no summary line (problems still go to stderr)\n";

// Appended after the exit-status paragraph only by the commands that accept an archive wildcard:
// list, verify and extract.
constexpr char kExitSeveral[] = "With several archives (a wildcard), the worst of them.\n";

// Assembled in a fixed order: usage and naming rule, packing behaviour, ANSI note (Windows),
// options, -O (POSIX), help, code pages (POSIX), examples, exit status. Moving a fragment changes
// where it shows up on the page.
std::string Create(HelpFlavour flavour) {
  const bool windows = flavour == HelpFlavour::kWindows;
  std::string text =
      "Usage: quenvadrix-pack create [OPTIONS] ARCHIVE PATH...\n"
      "\n"
      "Packs files and whole folders into a new ARCHIVE. The name of an entry is\n"
      "its path relative to the parent of the PATH it came from, or to PATH\n";
  // The sentence is split here because only its end differs: the Windows program also accepts a
  // trailing backslash as the "contents of PATH" marker.
  text += Flavoured{"itself when PATH ends with \"/\", with \"\\\" between the components.\n",
                    "itself when PATH ends with \"\\\" or \"/\", with \"\\\" between the components.\n"}
              .In(flavour);
  text +=
      "Entries are sorted bytewise, so the same files always give the same\n"
      "archive; empty folders are not kept. Each file is one zlib stream unless\n"
      "that does not make it smaller (then it is stored); files are compressed\n"
      "on every thread, a large one in pieces of 1 MiB that still form one\n"
      "stream, and the archive is the same whatever the number of threads.\n"
      "\n"
      "Every file that cannot be packed is reported in one run: missing or\n"
      "unreadable files, links to nothing, special files, names unpacking would\n"
      "refuse or fail on (\"..\", absolute paths, \":\", a \"\\\" inside a file or\n"
      "folder name), files of 4 GiB or more. Then nothing is written, unless\n"
      "--skip-bad is given. The archive is written beside ARCHIVE and takes its\n"
      "name only when complete; ARCHIVE itself is left out when it lies inside a\n"
      "packed folder. A link at ARCHIVE is followed, and a replaced archive\n"
      "keeps its permissions. One summary line ends the run.\n";
  // On Windows there is no -O to describe how names are encoded, so this note takes its place
  // before the options.
  if (windows) text += kAnsiNames;
  text += "\nOptions:\n";
  text += kPackingOptions;
  // -j and --allow-empty appear only on the create page: update shares kPackingOptions but not
  // these two lines, and its -f line differs.
  text +=
      "  -j N, --threads N  compression threads, 1 to 64; default one per core\n"
      "  --allow-empty      write an archive without entries when there are no\n"
      "                     files\n"
      "  -f, --force        replace a file already at ARCHIVE, a read-only one\n"
      "                     too (without it create refuses one; update adds to\n"
      "                     an archive)\n";
  text += kQuietOption;
  // -O is described only for POSIX because the Windows program refuses it.
  if (!windows) {
    text +=
        "  -O CODEPAGE        store the names of the files (UTF-8) in CODEPAGE; a\n"
        "                     name it cannot hold is a file that cannot be packed\n";
  }
  text += kHelpOption;
  // The code-page paragraph comes after all options, so the -O line above can refer to it without
  // repeating the list of code pages.
  if (!windows) text += kCodePages;
  text += "\nExamples:\n";
  text +=
      "  quenvadrix-pack create data.res gfx sounds readme.txt\n"
      "      entries gfx\\..., sounds\\... and readme.txt\n";
  // The Windows flavour has one example fewer here: the -O example is dropped, and the paths use
  // backslashes with double-quoted masks.
  text += Flavoured{
      "  quenvadrix-pack create -9 --store '*.ogg' -C mods/mymod data.res ./\n"
      "      the contents of mods/mymod, with the .ogg files stored\n"
      "  quenvadrix-pack create -O cp1252 data.res gfx texts\n"
      "      names as a Western European Windows reads them\n",
      "  quenvadrix-pack create -9 --store \"*.ogg\" -C mods\\mymod data.res .\\\n"
      "      the contents of mods\\mymod, with the .ogg files stored\n"}
              .In(flavour);
  // The three codes here match kExitOk, kExitFailure and kExitUsage in pack_error.h. A change to
  // what a code means should be made in both places.
  text +=
      "\n"
      "Exit status: 0 the archive was written; 1 files that could not be packed\n"
      "were left out (--skip-bad); 2 the run could not do its job: a usage\n"
      "error, files that could not be packed (nothing written), no files, a\n"
      "file at ARCHIVE without --force, a full disk.\n";
  return text;
}

// Follows the same layout as Create and shares kPackingOptions with it. The description explains
// how existing entries are copied and matched, which is the only part create does not already
// cover.
std::string Update(HelpFlavour flavour) {
  const bool windows = flavour == HelpFlavour::kWindows;
  std::string text =
      "Usage: quenvadrix-pack update [OPTIONS] ARCHIVE PATH...\n"
      "\n"
      "Adds files and folders to ARCHIVE, or replaces the entries of the same\n"
      "name, without packing the other entries again: their stored or\n"
      "compressed bytes are copied as they are, in their order. Entries are\n"
      "named as create names them (relative to the parent of each PATH; see\n"
      "\"quenvadrix-pack create --help\"). A replaced entry keeps its place and\n"
      "its method: a stored one stays stored, a compressed one is compressed\n"
      "at the level unless that does not make it smaller. New entries follow\n"
      "the old ones, in bytewise order of their names (--store applies to\n"
      "them). Every file update cannot add is reported in one run, and then\n"
      "nothing is written unless --skip-bad is given. The new archive is\n"
      "written beside the old one and takes its place only when complete: a\n"
      "failure or an interrupt leaves the old archive as it was. One summary\n"
      "line ends the run.\n"
      "\n"
      "Names are compared as Windows compares them: ASCII letters in either\n"
      "case, \"/\" and \"\\\" alike. A file whose name equals the name of an\n"
      "entry up to letter case replaces that entry, which keeps its spelling\n"
      "(one line says so). A file added beside an entry of its file name in\n"
      "another folder is warned of, with the --as (or -C) form that would\n"
      "replace that entry.\n";
  // Placed like the note in Create: after the description, before "Options:".
  if (windows) text += kAnsiNames;
  text += "\nOptions:\n";
  text += kPackingOptions;
  // Options only update has, appended after the shared packing options; --as, --changed-only and a
  // narrower -f.
  text +=
      "  --as NAME          the entry name of the one file given, \"\\\" or \"/\"\n"
      "                     between its components\n"
      "  --changed-only     leave alone each file whose data equal those of its\n"
      "                     entry (the data are compared: the format keeps no\n"
      "                     dates)\n"
      "  -f, --force        replace a read-only archive\n";
  text += kQuietOption;
  // Here -O governs both the encoding of added names and how existing names are matched, so the
  // text differs from the create one.
  if (!windows) {
    text +=
        "  -O CODEPAGE        the names of the archive are in CODEPAGE: added\n"
        "                     names are stored in it, existing ones matched in it\n";
  }
  text += kHelpOption;
  if (!windows) text += kCodePages;
  text += "\nExamples:\n";
  // Both flavours have the same two examples. They differ only in the quoting of the --as name and
  // in the separator and trailing marker of the -C folder.
  text += Flavoured{
      "  quenvadrix-pack update data.res --as 'gfx\\ui\\palette.pal' my_palette.pal\n"
      "      replace (or add) the one entry gfx\\ui\\palette.pal\n"
      "  quenvadrix-pack update --changed-only -C mods/mymod data.res ./\n"
      "      put the files of mods/mymod that changed into data.res\n",
      "  quenvadrix-pack update data.res --as \"gfx\\ui\\palette.pal\" my_palette.pal\n"
      "      replace (or add) the one entry gfx\\ui\\palette.pal\n"
      "  quenvadrix-pack update --changed-only -C mods\\mymod data.res .\\\n"
      "      put the files of mods\\mymod that changed into data.res\n"}
              .In(flavour);
  // Unlike create, "no files" is not listed, since update always has an archive to keep.
  text +=
      "\n"
      "Exit status: 0 every file was added; 1 files that could not be added\n"
      "were left out (--skip-bad); 2 the run could not do its job: a usage\n"
      "error, files that could not be added (nothing written), an archive\n"
      "missing, unreadable or damaged, a full disk.\n";
  return text;
}

// Delete requires PATTERNs, so it uses kSelectPatterns and kMasksOption but not kSelectEvery. It
// takes no archive wildcard, so kSelectArchive is not used either.
std::string Delete(HelpFlavour flavour) {
  const bool windows = flavour == HelpFlavour::kWindows;
  std::string text =
      "Usage: quenvadrix-pack delete [OPTIONS] ARCHIVE PATTERN...\n"
      "\n"
      "Removes the entries the PATTERNs select; the other entries are copied as\n"
      "they are, in their order. ARCHIVE is taken as it is named. A PATTERN\n"
      "that selects no entry is named, and nothing is deleted. The new archive\n"
      "takes the place of the old one only when complete, as with update. One\n"
      "summary line ends the run.\n"
      "\n"
      "Selecting entries:\n";
  text += kSelectPatterns;
  text += kMasksOption;
  text += "\nOptions:\n";
  // --allow-empty here means something other than on the create page: it permits removing every
  // entry instead of writing an archive without files.
  text +=
      "  --allow-empty      let the PATTERNs select every entry\n"
      "  -f, --force        replace a read-only archive\n"
      "  -v, --verbose      one line per removed entry\n";
  text += kQuietOption;
  // PATTERNs are matched against the converted UTF-8 names, which is why the -O text mentions
  // them.
  if (!windows) {
    text +=
        "  -O CODEPAGE        the names of the archive are in CODEPAGE; PATTERNs\n"
        "                     match them converted to UTF-8\n";
  }
  text += kHelpOption;
  if (!windows) text += kCodePages;
  text += "\nExamples:\n";
  // The POSIX example passes "gfx/old" while the result is described with backslashes, because
  // both separators match and entry names are shown with backslashes.
  text += Flavoured{
      "  quenvadrix-pack delete data.res gfx/old\n"
      "      remove everything below gfx\\old\n"
      "  quenvadrix-pack delete -v --masks data.res '*.bak'\n"
      "      remove the entries whose file names end in .bak, one line each\n",
      "  quenvadrix-pack delete data.res gfx\\old\n"
      "      remove everything below gfx\\old\n"
      "  quenvadrix-pack delete -v --masks data.res \"*.bak\"\n"
      "      remove the entries whose file names end in .bak, one line each\n"}
              .In(flavour);
  // Here exit 1 means nothing was deleted, since a PATTERN that selects nothing stops the whole
  // deletion.
  text +=
      "\n"
      "Exit status: 0 the entries were removed; 1 a PATTERN that selected\n"
      "nothing (nothing deleted); 2 the run could not do its job: a usage\n"
      "error, PATTERNs that select every entry (without --allow-empty), an\n"
      "archive missing, unreadable or damaged, a full disk.\n";
  return text;
}

// Diff takes two archives and no PATTERNs. Its page has no selection section, no quiet option, no
// ANSI note and no kExitSeveral, and its exit codes follow kExitDiffError rather than the general
// table.
std::string Diff(HelpFlavour flavour) {
  const bool windows = flavour == HelpFlavour::kWindows;
  std::string text =
      "Usage: quenvadrix-pack diff [OPTIONS] OLD NEW\n"
      "\n"
      "Shows what changed from the archive OLD to NEW, one line per entry name\n"
      "in bytewise order: \"added\", \"removed\", \"changed\" (other unpacked data)\n"
      "and \"damaged\" (an entry whose data cannot be read back, in either\n"
      "archive; what is wrong goes to stderr). Entries are compared by their\n"
      "unpacked data: an entry packed again another way is the same. Names are\n"
      "escaped as list escapes them.\n"
      "\n"
      "Options:\n"
      "  -v, --verbose      also pair the data that moved to another name\n"
      "                     (\"moved  OLD -> NEW\") and name the entries whose\n"
      "                     data are the same but kept the other way (\"method\")\n"
      "  --stat             one line of counts and sizes instead of the entries\n";
  if (!windows) {
    text +=
        "  -O CODEPAGE        the names of both archives are in CODEPAGE; they\n"
        "                     are shown converted to UTF-8\n";
  }
  text += kHelpOption;
  if (!windows) text += kCodePages;
  text += "\nExamples:\n";
  // The examples are the same in both flavours because they need no quoting and no path
  // separators.
  text +=
      "  quenvadrix-pack diff -v data.res.orig data.res\n"
      "      what a patch changed\n"
      "  quenvadrix-pack diff --stat old.res new.res\n"
      "      how many entries changed, and the sizes\n";
  // Exit 1 here means "they differ" rather than a failure, as the overview also notes.
  text +=
      "\n"
      "Exit status: 0 the archives hold the same files; 1 they differ; 2 they\n"
      "cannot be compared (a usage error, a missing archive, a damaged header\n"
      "or directory).\n";
  return text;
}

// The first of the three pages with a full selection section: archive, wildcard continuation,
// patterns, "select every" note and --masks, in that order.
std::string List(HelpFlavour flavour) {
  const bool windows = flavour == HelpFlavour::kWindows;
  std::string text =
      "Usage: quenvadrix-pack list [OPTIONS] ARCHIVE [PATTERN...]\n"
      "\n"
      "Shows one line per selected entry (unpacked size, packed size, method,\n"
      "space saved and name), then the totals. Names are shown safely: control\n"
      "bytes and bytes that are no text are escaped (\"\\x1b\"), so no name can\n"
      "move the cursor or rewrite a line. Problems found in the structure of\n"
      "an archive go to stderr.\n";
  // The ANSI note sits before the selection section here, so names and patterns are read with it
  // in mind.
  if (windows) text += kAnsiNames;
  text += "\nSelecting archives and entries:\n";
  text += kSelectArchive;
  // The flavour decides only the wildcard example and the sentence about shell quoting; the line
  // before it is shared.
  text += kArchiveWildcard.In(flavour);
  text += kSelectPatterns;
  text += kSelectEvery;
  text += kMasksOption;
  text += "\nOptions:\n";
  // -1 and --json are the list-only output forms; the -O text that follows on POSIX applies to all
  // three outputs.
  text +=
      "  -1                 names alone, one a line, escaped as the listing\n"
      "                     escapes them\n"
      "  --json             a JSON document with the name, sizes, method and\n"
      "                     data offset of every selected entry, and the\n"
      "                     verdict of verify on it\n";
  if (!windows) {
    text +=
        "  -O CODEPAGE        the names are bytes in CODEPAGE: they are shown in\n"
        "                     UTF-8, and PATTERNs (and --masks) match them so; a\n"
        "                     name that is no text of CODEPAGE is shown as\n"
        "                     stored, with a warning\n";
  }
  text += kHelpOption;
  if (!windows) text += kCodePages;
  text += "\nExamples:\n";
  // The Windows examples swap the pipe into grep and the -O example for a --json redirect; the
  // first three examples differ only in quoting and separators.
  text += Flavoured{
      "  quenvadrix-pack list data.res '*.dds' gfx/ui\n"
      "      the entries ending in .dds and those below gfx\\ui\n"
      "  quenvadrix-pack list --masks data.res '*.dds'\n"
      "      the entries that \"quenvadrix data.res *.dds\" would extract\n"
      "  quenvadrix-pack list -1 data.res | grep -c dds\n"
      "  quenvadrix-pack list -O cp932 data.res\n"
      "      the names of an archive made on a Japanese Windows, in UTF-8\n",
      "  quenvadrix-pack list data.res \"*.dds\" gfx\\ui\n"
      "      the entries ending in .dds and those below gfx\\ui\n"
      "  quenvadrix-pack list --masks data.res \"*.dds\"\n"
      "      the entries that \"quenvadrix data.res *.dds\" would extract\n"
      "  quenvadrix-pack list --json data.res > entries.json\n"}
              .In(flavour);
  text +=
      "\n"
      "Exit status: 0 every archive was listed; 1 an entry with a problem, or\n"
      "a PATTERN that selected nothing; 2 the run could not do its job: a\n"
      "usage error, an archive missing, unreadable, not an archive, or with a\n"
      "damaged header or directory, a closed output.\n";
  // Appended after the exit paragraph because a wildcard can name several archives, and the run
  // reports the worst result.
  text += kExitSeveral;
  return text;
}

// Verify has no options of its own beyond -O and help. Its page is mostly the description of what
// is checked and the shared selection section.
std::string Verify(HelpFlavour flavour) {
  const bool windows = flavour == HelpFlavour::kWindows;
  std::string text =
      "Usage: quenvadrix-pack verify [OPTIONS] ARCHIVE [PATTERN...]\n"
      "\n"
      "Answers \"will quenvadrix unpack this, every entry Ok?\": checks the\n"
      "directory and every name, the zlib stream of every selected compressed\n"
      "entry against its check value and its size, and reads every selected\n"
      "stored entry (stored data carry no check value). It reports each entry\n"
      "whose name unpacking refuses or cannot create (a \"/\" in it, a file and\n"
      "a folder of the same path, a component over 255 bytes), and warns about\n"
      "duplicate names, names that differ only in letter case, names Windows\n"
      "refuses or changes, and names that are not ASCII (one line that says\n"
      "which code page they are read in). Several archives each get their own\n"
      "verdict, then a total.\n"
      "\n"
      "Selecting archives and entries:\n";
  text += kSelectArchive;
  text += kArchiveWildcard.In(flavour);
  text += kSelectPatterns;
  text += kSelectEvery;
  text += kMasksOption;
  text += "\nOptions:\n";
  // Without -O, the Windows options section holds only the help line.
  if (!windows) {
    text +=
        "  -O CODEPAGE        the names are bytes in CODEPAGE: they are checked\n"
        "                     and shown in UTF-8, and PATTERNs match them so\n";
  }
  text += kHelpOption;
  if (!windows) text += kCodePages;
  text += "\nExamples:\n";
  // The POSIX example quotes the wildcard so the shell leaves it alone, and quotes the echo text
  // because it is a shell string; the Windows text quotes only the wildcard.
  text += Flavoured{
      "  quenvadrix-pack verify '*.res' && echo \"all of them unpack\"\n"
      "  quenvadrix-pack verify data.res && quenvadrix data.res\n"
      "      unpack the archive only when every entry is sound\n",
      "  quenvadrix-pack verify \"*.res\" && echo all of them unpack\n"
      "  quenvadrix-pack verify data.res && quenvadrix data.res\n"
      "      unpack the archive only when every entry is sound\n"}
              .In(flavour);
  // "Cleanly" matches the first line of the description: warnings alone do not change the exit
  // status described here.
  text +=
      "\n"
      "Exit status: 0 every selected entry will unpack cleanly; 1 an entry that\n"
      "will not, or a PATTERN that selected nothing; 2 the run could not do\n"
      "its job: a usage error, an archive missing, unreadable, not an archive,\n"
      "or with a damaged header or directory.\n";
  text += kExitSeveral;
  return text;
}

// The usage names both spellings, extract and x, because either is accepted as the command word.
std::string Extract(HelpFlavour flavour) {
  const bool windows = flavour == HelpFlavour::kWindows;
  std::string text =
      "Usage: quenvadrix-pack extract [OPTIONS] ARCHIVE [PATTERN...]\n"
      "       quenvadrix-pack x [OPTIONS] ARCHIVE [PATTERN...]\n"
      "\n"
      "Writes the selected entries below a folder, with the safety rules of\n"
      "quenvadrix, from its own code: names that would leave the folder, links\n"
      "among the folders, the archive itself, read-only files, pipes and\n"
      "devices are refused, on Windows also the names Win32 changes. Each entry\n"
      "goes to a temporary file beside its name and takes the name only when\n"
      "complete, so a damaged entry leaves nothing behind. An existing file is\n"
      "kept and reported unless -o or -n says otherwise. Each problem is one\n"
      "line on stderr with the entry and the reason; the existing files kept\n"
      "are counted in one line per archive (-v names each). A full disk or a\n"
      "failing output stops the run; a reader that closes the pipe (| head)\n"
      "ends it quietly. One summary line per archive ends the run (\"data.res:\n"
      "8 entries, 1234 bytes extracted to out\"), unless -q or -p.\n"
      "\n"
      "Selecting archives and entries:\n";
  text += kSelectArchive;
  text += kArchiveWildcard.In(flavour);
  text += kSelectPatterns;
  text += kSelectEvery;
  text += kMasksOption;
  text += "\nOptions:\n";
  // -o and -n each override the default of keeping an existing file and reporting it.
  text +=
      "  -C DIR             write below DIR, made if missing (default: the\n"
      "                     current folder)\n"
      "  -o, --overwrite    replace existing files (the name itself: never\n"
      "                     through a link, never a read-only file, a folder or\n"
      "                     a device)\n"
      "  -n, --no-overwrite skip the entries whose file exists, without failing\n"
      "  -p, --stdout       write the data of the selected entries to standard\n"
      "                     output, and nothing else\n"
      "  --junk-paths       write every entry into DIR by its file name alone;\n"
      "                     two entries of one file name are a reported clash\n"
      "  --strip-components N\n"
      "                     drop the first N folders of the name of each entry;\n"
      "                     an entry with nothing left is skipped\n"
      "  -v, --verbose      one line per extracted entry on standard output\n";
  text += kQuietOption;
  // Here -O changes the names written to disk as well as the matching, so the text says both.
  if (!windows) {
    text +=
        "  -O CODEPAGE        the names are bytes in CODEPAGE: they are written\n"
        "                     in UTF-8, and PATTERNs match them so\n";
  }
  text += kHelpOption;
  if (!windows) text += kCodePages;
  text += "\nExamples:\n";
  // The POSIX flavour pipes -p into a pager; the Windows one redirects -p into a file instead. The
  // other three examples differ only in separators.
  text += Flavoured{
      "  quenvadrix-pack x -C mods/original data.res gfx/ui\n"
      "      the entries below gfx\\ui, into mods/original/gfx/ui\n"
      "  quenvadrix-pack x -p data.res script/level1.txt | less\n"
      "      read one script\n"
      "  quenvadrix-pack x -n data.res\n"
      "      extract what is missing, keeping the files that are there\n"
      "  quenvadrix-pack x --strip-components 2 -C ui data.res gfx/ui\n"
      "      the files below gfx\\ui, into ui\n",
      "  quenvadrix-pack x -C mods\\original data.res gfx\\ui\n"
      "      the entries below gfx\\ui, into mods\\original\\gfx\\ui\n"
      "  quenvadrix-pack x -p data.res script\\level1.txt > level1.txt\n"
      "      one entry into a file of your choice\n"
      "  quenvadrix-pack x -n data.res\n"
      "      extract what is missing, keeping the files that are there\n"
      "  quenvadrix-pack x --strip-components 2 -C ui data.res gfx\\ui\n"
      "      the files below gfx\\ui, into ui\n"}
              .In(flavour);
  // A kept existing file counts as exit 1 only without -n; with -n skipping is what was asked.
  text +=
      "\n"
      "Exit status: 0 every selected entry came out; 1 one failed or was left\n"
      "out: a damaged entry, an existing file kept (without -n), a PATTERN\n"
      "that selected nothing; 2 the run could not do its job: a usage error,\n"
      "an archive missing, unreadable or not valid, a full disk, a closed\n"
      "output.\n";
  // Placed last, like on the list and verify pages.
  text += kExitSeveral;
  return text;
}

}  // namespace

// Public entry point. Also the fallback page of PackCommandHelp, so its text must make sense on
// its own without a command named.
std::string PackOverviewHelp(HelpFlavour flavour) {
  std::string text =
      "Usage: quenvadrix-pack COMMAND [OPTIONS] ARCHIVE [OPERANDS...]\n"
      "\n"
      "Creates, changes, compares, lists, verifies and extracts ZWR4 resource\n"
      "archives, the archives that quenvadrix unpacks.\n"
      "\n"
      "Commands:\n"
      "  create   pack files and folders into a new archive\n"
      "  update   add or replace entries; the others are copied as they are\n"
      "  delete   remove the entries that PATTERNs select\n"
      "  diff     what changed from one archive to another\n"
      "  list     one line per entry: sizes, method and name (or -1, --json)\n"
      "  verify   check that every entry will unpack cleanly\n"
      "  extract  write entries below a folder or to standard output (also x)\n"
      "\n"
      "Examples:\n";
  // Both flavours show one example per command except delete. They differ only in quoting and
  // separators.
  text += Flavoured{
      "  quenvadrix-pack create data.res gfx sounds readme.txt\n"
      "  quenvadrix-pack update data.res --as 'gfx\\ui\\logo.dds' logo.dds\n"
      "  quenvadrix-pack list data.res '*.dds'\n"
      "  quenvadrix-pack verify '*.res'\n"
      "  quenvadrix-pack x -C out data.res gfx/ui\n"
      "  quenvadrix-pack diff -v old.res new.res\n",
      "  quenvadrix-pack create data.res gfx sounds readme.txt\n"
      "  quenvadrix-pack update data.res --as \"gfx\\ui\\logo.dds\" logo.dds\n"
      "  quenvadrix-pack list data.res \"*.dds\"\n"
      "  quenvadrix-pack verify \"*.res\"\n"
      "  quenvadrix-pack x -C out data.res gfx\\ui\n"
      "  quenvadrix-pack diff -v old.res new.res\n"}
              .In(flavour);
  // The general exit table, kept in line with the constants in pack_error.h; the parentheses give
  // diff's meanings, which use the same numbers.
  text +=
      "\n"
      "Exit status:\n"
      "  0  everything asked was done (diff: the archives hold the same files)\n"
      "  1  something failed or was left out: a damaged entry, a file kept, a\n"
      "     PATTERN that selected nothing (diff: the archives differ)\n"
      "  2  the run could not do its job: a usage error, an archive missing,\n"
      "     unreadable or not an archive, a full disk, a closed output\n"
      "  With several archives, the worst of them.\n"
      "\n"
      "More:\n";
  // The POSIX flavour points to --help and the man page; the Windows one points to /? and a README
  // file, since it has no man page.
  text += Flavoured{"  quenvadrix-pack COMMAND --help    one command in full (also:\n"
                    "                                    quenvadrix-pack help COMMAND)\n"
                    "  man quenvadrix-pack               everything\n",
                    "  quenvadrix-pack COMMAND /?        one command in full (also:\n"
                    "                                    quenvadrix-pack help COMMAND)\n"
                    "  README.txt beside the program     everything\n"}
              .In(flavour);
  // Shared by both flavours and appended after the flavoured lines, so it is always the last line
  // of the overview.
  text += "  quenvadrix-pack --version         the version\n";
  return text;
}

// The switch has no default, so a compiler can warn when a PackCommand is added without a case.
// kHelp and kVersion have no page of their own and break out to the overview, as does any value
// that matches no case.
std::string PackCommandHelp(PackCommand command, HelpFlavour flavour) {
  switch (command) {
    case PackCommand::kCreate:
      return Create(flavour);
    case PackCommand::kUpdate:
      return Update(flavour);
    case PackCommand::kDelete:
      return Delete(flavour);
    case PackCommand::kDiff:
      return Diff(flavour);
    case PackCommand::kList:
      return List(flavour);
    case PackCommand::kVerify:
      return Verify(flavour);
    case PackCommand::kExtract:
      return Extract(flavour);
    case PackCommand::kHelp:
    case PackCommand::kVersion:
      break;
  }
  return PackOverviewHelp(flavour);
}

// Builds the one line printed after a usage error. The program name comes from kPackProgramName,
// and the flavour decides the quote characters around it so the command can be pasted into the
// user's shell.
std::string UsageErrorHint(HelpFlavour flavour) {
  // Single quotes on POSIX and double quotes on Windows, matching the quoting the help pages use
  // in their examples for each flavour.
  const char quote = flavour == HelpFlavour::kWindows ? '"' : '\'';
  return std::string("Try ") + quote + kPackProgramName + " --help" + quote +
         " for more information.\n";
}

}  // namespace qv
