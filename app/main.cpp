// scanpipe on Linux: the command line becomes the program's command tail, the program runs on the
// host PC, and its return code becomes the exit status.

#include <string>
#include <vector>

#include "frame/startup.h"
#include "platform/host/command_words.h"
#include "platform/host/exit_signals.h"
#include "platform/host/host_pc.h"
#include "platform/host/standard_descriptors.h"
#include "wedge/program.h"

int main(int argc, char** argv) {
  scanpipe::host::OpenClosedStandardDescriptors();
  // Before any device is opened, so that a signal at any moment finds them to put back.
  scanpipe::host::InstallExitSignalHandlers();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!scanpipe::host::CommandWordsFitCodePage(arguments)) return scanpipe::host::kUnreadableCommandStatus;
  int returnCode = 0;
  {
    scanpipe::host::HostPc machine(arguments);
    scanpipe::StartProgram(machine.pc(), scanpipe::ScanPipeProgram);
    returnCode = machine.returnCode();
  }
  return returnCode;
}
