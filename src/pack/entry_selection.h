// The selection language of list, verify and extract: which archives a
// command reads, and which of their entries it works on.
//
// `COMMAND [OPTIONS] ARCHIVE [PATTERN...]`: the first operand names the
// archive, or several through a wildcard that the tool expands itself (a
// shell on Windows leaves it alone); every further operand selects entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/pack_platform.h"

namespace qv {

// Whether `pattern` selects the entry `name`. The pattern is matched
// against the whole path: "/" and "\" both separate, ASCII letters match
// either case, "*" stands for any run of characters (separators included)
// and "?" for one character that is not a separator. A pattern that matches
// a leading run of folders selects everything below them ("gfx", "gfx/ui/",
// "gfx\ui"); one that ends with a separator selects only what is below it.
bool PatternSelects(std::string_view pattern, std::string_view name);

// The operands after the archive, and which of them have selected an entry
// of the archive at hand. Without operands every entry is selected. With
// `masks`, the operands are the unpacker's file-name masks, matched by its
// own code against the file-name part, so that a listing previews what the
// unpacker extracts with the same masks.
class EntrySelection {
 public:
  EntrySelection(std::vector<std::string> operands, bool masks);

  // Whether the entry is selected; remembers which operands selected it.
  bool Selects(std::string_view name);

  // True when there are no operands: every entry is selected.
  bool all() const { return operands_.empty(); }

  // The operands that have selected nothing yet, in command-line order.
  std::vector<std::string> Unmatched() const;

  // Forgets what was matched, for the next archive.
  void Reset();

  const std::vector<std::string>& operands() const { return operands_; }
  bool masks() const { return masks_; }

 private:
  std::vector<std::string> operands_;
  std::vector<bool> matched_;
  bool masks_ = false;
};

// The archives that the ARCHIVE operand names, in the order to read them.
struct ArchiveOperand {
  std::vector<std::string> paths;
  // Set when a wildcard matched nothing because its folder could not be
  // read: the system's words for why.
  std::string error;
};

// An operand that names something that exists is taken as it is, and so is
// one without "*" or "?" in its last component. Otherwise that component is
// a wildcard over the names of regular files in its folder ("*" any run,
// "?" one character; a leading "." must be matched by a "."; letter case
// folded where the system folds it), and the matches come sorted by name.
// An empty list means that the wildcard matched nothing.
ArchiveOperand ExpandArchiveOperand(const PackFiles& files, const std::string& operand);

// An operand that selected no entry but names an existing archive (a file
// that begins with the archive's magic) was most likely one of the names a
// shell made of an unquoted wildcard for ARCHIVE ("list *.res" run as "list
// a.res b.res"). The hint to add to the report that it selects nothing, for
// the command `verb` (list, verify, extract or delete), or "" for any other
// operand.
std::string ArchiveOperandHint(const PackFiles& files, const std::string& operand,
                               std::string_view verb);

}  // namespace qv
