#pragma once

#include <cstdint>

namespace scanpipe {

struct RunTime;

// Whether what is written to the file number still reaches a file with a name: false for a disk
// file removed since it was opened (alone or with its folder). A device always does.
bool FileStillNamed(RunTime& runTime, std::uint16_t fileNumber);

}  // namespace scanpipe
