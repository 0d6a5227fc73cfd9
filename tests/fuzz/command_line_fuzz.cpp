// Any command tail ends in a port and a destination or in the usage screen; never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/raise_error.h"
#include "core/run_time.h"
#include "frame/end_program.h"
#include "platform/sim/sim_pc.h"
#include "wedge/command_line.h"

namespace {
scanpipe::sim::SimPc& Machine() {
  static auto* machine = new scanpipe::sim::SimPc();  // kept for the whole run: one scratch disk
  return *machine;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scanpipe::sim::SimPc& machine = Machine();
  machine.dos.SetCommandTail(std::string_view(reinterpret_cast<const char*>(data), size));
  scanpipe::RunTime runTime(machine.pc());
  scanpipe::ProgramVariables variables;
  try {
    variables.commandText = scanpipe::UpperCaseText(scanpipe::ReadCommandTail(runTime));
    if (variables.commandText.empty()) return 0;
    scanpipe::ParseCommandLine(runTime, variables);
  } catch (const scanpipe::ProgramEnded&) {
    return 0;  // the usage screen
  } catch (const scanpipe::RaisedError&) {
    // Only a tail longer than the longest text may fail, and only with error 15.
    if (runTime.errors.errorNumber != 15 || size <= scanpipe::kLongestText) std::abort();
    return 0;
  }
  const std::string_view port = scanpipe::AsChars(variables.portName);
  if (port != "COM1" && port != "COM2" && port != "COM3" && port != "COM4") std::abort();
  return 0;
}
