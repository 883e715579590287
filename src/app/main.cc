/*
 * Builds a Platform from the POSIX file system, a buffered console on standard output and the
 * process info, then runs the program and returns its exit code.
 */
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/posix/posix_platform.h"

int main(int argc, char** argv) {
  qv::PrepareProcess();
  qv::PosixFileSystem fs;
  qv::PosixConsoleSink standard_output(qv::kStandardOutput);
  qv::BufferedConsole console(standard_output, standard_output.Interactive(),
                              qv::ConsoleErrorText);
  qv::PosixProcessInfo process(argc > 0 ? argv[0] : "quenvadrix");
  qv::Platform platform{fs, console, process};
  // With argc 0 both ends are argv, so RunProgram gets no parameters.
  const std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  return qv::RunProgram(parameters, platform);
}
