#pragma once
// Starting the programs under measurement: everything a child needs is prepared before the fork,
// so that between fork and exec it only rearranges descriptors.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct ChildSetup {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::vector<std::string> environment;  // NAME=value, set over the bench's own
  std::string folder;                    // working folder; empty: the bench's
  int input = -1;                        // descriptors for 0, 1, 2; -1: /dev/null
  int output = -1;
  int errors = -1;
  int report = -1;  // given to the child as descriptor 3 (the memory probe's report); -1: none
  // A pseudo-terminal slave to become the child's controlling terminal; empty: none at all.
  std::string controllingTerminal;
};

struct Finished {
  int status = 0;  // as wait4 gives it
  rusage usage{};
  Clock::time_point at;
};

pid_t StartChild(const ChildSetup& setup);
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
