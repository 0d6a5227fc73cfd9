/*
 * Stores the command tail in the simulated DOS before start-up, so that the program finds it
 * there.
 */
#include "tests/support/sim_fixture.h"

#include "frame/startup.h"
#include "wedge/program.h"

namespace scanpipe::testing {

void RunProgramOnSim(sim::SimPc& machine, std::string_view commandTail) {
  machine.dos.SetCommandTail(commandTail);
  StartProgram(machine.pc(), ScanPipeProgram);
}

}  // namespace scanpipe::testing
