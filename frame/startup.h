#pragma once
// The start-up frame: from DOS's entry to the program's first statement, and the way out.

#include <cstdint>
#include <functional>

#include "platform/pc.h"

namespace scanpipe {

struct RunTime;

using ProgramEntry = std::function<void(RunTime&)>;

// Runs the whole program on the machine. Returns once DOS has been asked to terminate it, so
// that the caller can hand the return code on.
void StartProgram(platform::Pc& pc, const ProgramEntry& entry);

// The program's first call: resets the run time and the system timer.
void InitialiseProgram(RunTime& runTime);

// INT 24h: records the critical error for CallDos and tells DOS to ignore it.
void CriticalErrorHandler(RunTime& runTime, platform::Registers& registers);

}  // namespace scanpipe
