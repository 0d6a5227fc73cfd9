#pragma once
// Starting a program (scanpipe, the tools it is measured against) in a session of its own: all
// a child needs is prepared before the fork, so that between fork and exec it only rearranges
// descriptors. The child holds 0 to 2 (and 3 with `report`) and no other descriptor.

#include <sys/types.h>

#include <string>
#include <vector>

namespace scanpipe::testing {

struct ChildSetup {
  std::vector<std::string> argv;         // argv[0] is the program's full path
  std::vector<std::string> environment;  // NAME=value, set over the caller's own; the last wins
  // The caller's own variables that start with this are not passed on; empty: all are.
  std::string withoutPrefix;
  std::string folder;  // working folder; empty: the caller's
  int input = -1;      // descriptors for 0, 1, 2; -1: /dev/null
  int output = -1;
  int errors = -1;
  int report = -1;  // given to the child as descriptor 3 (the memory probe's report); -1: none
  // A terminal's descriptor (a pseudo-terminal's slave) to become the child's controlling
  // terminal; -1: none at all.
  int controllingTerminal = -1;
  std::vector<int> closed;  // closed in the child last, as a run with standard output closed starts
};

// The child's pid; a child that cannot be set up or exec'd exits with 127. Throws
// std::system_error when there is no child.
pid_t StartChild(const ChildSetup& setup);

}  // namespace scanpipe::testing
