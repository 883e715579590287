// The program on Windows: parameters from GetCommandLineA, output through
// WriteFile on the standard output handle.
#include "app/run.h"
#include "platform/win32/win32_platform.h"

int main() {
  int code;
  {
    const qv::Win32LeadBytes lead = qv::AnsiLeadBytes();
    qv::Win32FileSystem fs(lead);
    qv::Win32ConsoleSink standard_output(qv::StandardOutputHandle());
    qv::BufferedConsole console(standard_output, standard_output.Interactive(),
                                qv::Win32ConsoleErrorText);
    qv::Win32ProcessInfo process;
    qv::Platform platform{fs, console, process};
    platform.lead_bytes = lead;
    code = qv::RunProgram(qv::CommandLineParameters(), platform);
  }
  // The runtime's exit runs the shut-down steps (the message block is
  // released) and ends the process with ExitProcess.
  return code;
}
