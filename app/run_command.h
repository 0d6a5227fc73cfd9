#pragma once

#include <string>
#include <vector>

namespace scanpipe::app {

// Runs scanpipe with the words after its name: the options first, then the program on the host
// PC. Gives the exit status.
int RunCommand(const std::vector<std::string>& words);

}  // namespace scanpipe::app
