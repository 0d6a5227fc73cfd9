#pragma once
// A run time over a fresh simulated PC, for tests of single services.

#include <string_view>

#include "core/run_time.h"
#include "core/text.h"
#include "platform/sim/sim_pc.h"

namespace scanpipe::testing {

struct SimRunTime {
  sim::SimPc machine;
  RunTime runTime{machine.pc()};
};

// Runs the whole program on the machine with the command tail, as DOS would start it.
void RunProgramOnSim(sim::SimPc& machine, std::string_view commandTail);

inline Text T(std::string_view characters) { return TextOf(characters); }

}  // namespace scanpipe::testing
