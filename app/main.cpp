// scanpipe on Linux: the options first, then the command line becomes the program's command tail,
// the program runs on the host PC, and its return code becomes the exit status.

#include <string>
#include <vector>

#include "app/run_command.h"
#include "platform/host/process/exit_signals.h"
#include "platform/host/process/standard_descriptors.h"

int main(int argc, char** argv) {
  scanpipe::host::OpenClosedStandardDescriptors();
  // Before any device is opened, so that a signal at any moment finds them to put back.
  scanpipe::host::InstallExitSignalHandlers();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return scanpipe::app::RunCommand(arguments);
}
