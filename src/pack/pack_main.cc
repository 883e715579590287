// quenvadrix-pack: creates, lists and verifies archives.
#include <ostream>
#include <string>
#include <vector>

#include "pack/pack_command.h"
#include "pack/progress_bar.h"
#include "pack/standard_streams.h"
#include "platform/pack_platform.h"

int main(int argc, char** argv) {
  const qv::PackPlatform platform = qv::SystemPackPlatform();
  platform.console.RemovePendingArchiveOnInterrupt();
  qv::StandardStreams streams(platform.console);
  std::ostream& out = streams.out();
  std::ostream& err = streams.err();
  const std::vector<std::string> args = qv::PackArguments(argc, argv);
  const int code =
      qv::RunPackCommand(platform, args, out, err, qv::StderrIsTerminal(platform.console));
  out.flush();
  // A reader that has read what it wanted (`list | head`) and closed the
  // pipe ends the run quietly: nothing more to show is no failure.
  if (!out && streams.OutputReaderClosed()) return code;
  if (!out) {
    err << "quenvadrix-pack: cannot write to standard output\n";
    return qv::kExitUsage;
  }
  return code;
}
