// quenvadrix-pack: creates, lists and verifies archives.
#include <iostream>
#include <string>
#include <vector>

#include "pack/archive_output_file.h"
#include "pack/pack_command.h"
#include "pack/progress_bar.h"

int main(int argc, char** argv) {
  qv::RemoveTempFileOnInterrupt();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = qv::RunPackCommand(args, std::cout, std::cerr, qv::StderrIsTerminal());
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "quenvadrix-pack: cannot write to standard output\n";
    return qv::kExitFailure;
  }
  return code;
}
