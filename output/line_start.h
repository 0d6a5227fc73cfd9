#pragma once

#include <cstdint>

namespace scanpipe {

struct RunTime;

// Whether what is written next to the file number starts a line: a disk file that is empty where
// its handle stands, or whose byte before it ends a line (LF). A device always does, as far as
// anyone can tell.
bool StandsAtLineStart(RunTime& runTime, std::uint16_t fileNumber);

}  // namespace scanpipe
