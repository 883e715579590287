// The packer's interrupts on POSIX: SIGINT, SIGTERM and SIGHUP remove the
// temporary file set by SetInterruptFile (platform/pending_archive_name.h)
// and then end the process as the signal would.
//
// A run holds a shared lock (flock) on the folder of each temporary file it
// has, from before the file is made until it is gone; a run that removes
// the temporary files of killed runs does so only under an exclusive lock
// on the folder, which it cannot have while another run is alive there.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv {

// Installs the handler for the three signals.
void RemovePendingFileOnSignals();

// The folder `folder` of `base` ("" for the current one; `folder` "" for
// `base` itself, or absolute when `base` is ""), opened for a lock; -1
// when it cannot be.
int OpenLockableFolder(const std::string& base, std::string_view folder);

// Removes the regular files of that folder whose names `stale` accepts, if
// no live run holds the folder.
void RemoveStaleFiles(const std::string& base, std::string_view folder,
                      const std::function<bool(std::string_view name)>& stale);

}  // namespace qv
