#pragma once
// A line to whoever looks after the run (the machine's diagnostics), when the machine has them.

#include <string_view>

namespace scanpipe {

struct RunTime;

void Diagnose(RunTime& runTime, std::string_view line);

}  // namespace scanpipe
