#pragma once

#include <cstdint>

namespace scanpipe {

struct RunTime;

// Makes what was written to the file number durable, with the file left open: a disk file's
// bytes reach the disk (DOS's commit, INT 21h function 68h). Devices have nothing held back.
void CommitFile(RunTime& runTime, std::uint16_t fileNumber);

}  // namespace scanpipe
