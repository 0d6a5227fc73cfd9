#pragma once
// The words of the command line as the program will read them: DOS spelled them in code page 437,
// so a word with a character that code page lacks could only become some other name.

#include <string>
#include <vector>

namespace scanpipe::host {

// True when every word fits code page 437. Otherwise standard error names the first word that
// does not, and the run must end before it opens anything (exit status 2, as for a command the
// program cannot read).
bool CommandWordsFitCodePage(const std::vector<std::string>& words);

inline constexpr int kUnreadableCommandStatus = 2;

}  // namespace scanpipe::host
