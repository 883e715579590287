// The packer's interrupts on POSIX: SIGINT, SIGTERM and SIGHUP remove the
// temporary file set by SetInterruptFile (platform/pending_archive_name.h)
// and then end the process as the signal would.
#pragma once

namespace qv {

// Installs the handler for the three signals.
void RemovePendingFileOnSignals();

}  // namespace qv
