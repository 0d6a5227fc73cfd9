#pragma once
// The programs under measurement, started as the host tests start theirs, and waited for with
// what their run cost.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "tests/host/support/child_process.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using scanpipe::testing::ChildSetup;
using scanpipe::testing::StartChild;

struct Finished {
  int status = 0;  // as wait4 gives it
  rusage usage{};
  Clock::time_point at;
};

Finished WaitChild(pid_t pid);

// A child's ordinary end: exited with `code`.
bool EndedWith(const Finished& finished, int code);

// Runs a helper (stty) to its end; false when it failed.
bool RunToEnd(const ChildSetup& setup);

// The path of a program on PATH; empty when there is none.
std::string FindProgram(const std::string& name);

// Until the child is asleep waiting for input (read, poll, select): the moment a reader is ready.
bool WaitUntilReading(pid_t pid, Clock::duration limit);

double Milliseconds(Clock::duration duration);
double CpuMilliseconds(const rusage& usage);

}  // namespace bench
