#pragma once

#include <cstdint>

namespace scanpipe {

struct RunTime;

// Closes the file number; a file number that is not open is no error.
void CloseFile(RunTime& runTime, std::uint16_t fileNumber);

// Closes everything still open, newest first; stops at the first failing close and gives its
// error number (0 when all closed). Raises nothing.
std::uint8_t CloseAllFiles(RunTime& runTime);

}  // namespace scanpipe
