// Text rules of the Win32 backend that need no system call: the splitting of
// the command line, and the output names that Win32 would quietly turn into
// another name or into a device. Kept apart from the calls so that they can
// be tested as tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qv {

// Which bytes of the ANSI code page start a double-byte character.
using Win32LeadBytes = LeadByteTable;

// The words of a command line, the program's own name first. Bytes 1 to 32
// separate words; a double quote starts or ends a quoted run whose blanks
// belong to the word, and is itself dropped; an empty pair of quotes where
// a word would begin makes no word. Backslashes are ordinary bytes.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Length of the directory part of the archive parameter: up to and
// including its last "\", "/" or ":" that is not the second byte of a
// double-byte character (Win32 takes "/" as a separator in the paths it
// is given, so the search finds files below one); 0 when there is none.
size_t ArchiveDirectoryPartLength(std::string_view pattern, const Win32LeadBytes& lead);

// The components of a relative output path, split at "\" and "/" (Win32
// takes both) where the byte is not the second byte of a double-byte
// character. Empty and "." components name no directory of their own and
// are dropped, as Win32 drops them; the last component is kept as it is, so
// a path ending in a separator gives an empty last component.
std::vector<std::string> SplitOutputPath(std::string_view path, const Win32LeadBytes& lead);

// True for a name Win32 takes for a device wherever it stands: CON, PRN,
// AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$, with or without an
// extension, in any case.
bool IsDeviceName(std::string_view component);

// True for a component that Win32 would not keep as typed: one that ends in
// "." or " " (other than "." itself), a device name (CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$, with or without an
// extension, in any case), or one that holds <, >, ", |, ?, *, ":" or a
// byte below 32 as a character of its own.
bool IsRefusedComponent(std::string_view component, const Win32LeadBytes& lead);

}  // namespace qv
