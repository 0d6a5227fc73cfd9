#pragma once

#include <cstdint>

namespace scanpipe {

struct RunTime;

// Cuts an open disk file to nothing, as an open for output would have: for a program that opens
// its destination early but must not lose the old contents before it has something to write.
// A device has nothing to cut.
void EmptyFile(RunTime& runTime, std::uint16_t fileNumber);

}  // namespace scanpipe
