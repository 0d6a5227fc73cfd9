// scanpipe on Linux: the command line becomes the program's command tail, the program runs on the
// host PC, and its return code becomes the exit status.

#include <string>
#include <vector>

#include "frame/startup.h"
#include "platform/host/exit_signals.h"
#include "platform/host/host_pc.h"
#include "wedge/program.h"

int main(int argc, char** argv) {
  // Before any device is opened, so that a signal at any moment finds them to put back.
  scanpipe::host::InstallExitSignalHandlers();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  int returnCode = 0;
  {
    scanpipe::host::HostPc machine(arguments);
    scanpipe::StartProgram(machine.pc(), scanpipe::ScanPipeProgram);
    returnCode = machine.returnCode();
  }
  return returnCode;
}
