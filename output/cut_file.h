#pragma once
// Cutting an open disk file, for a program that opens its destination early but must not lose
// the old contents before it has something to write. A device has nothing to cut.

#include <cstdint>

namespace scanpipe {

struct RunTime;

// To nothing, as an open for output would have.
void EmptyFile(RunTime& runTime, std::uint16_t fileNumber);
// Where its handle stands: what an append placement took back (an end-of-text mark) is gone.
void EndFileWhereItStands(RunTime& runTime, std::uint16_t fileNumber);
// The last `count` bytes written through the handle taken off the file's end, for a write that
// could not be made whole: the file ends where it did before it.
void CutLastWritten(RunTime& runTime, std::uint16_t fileNumber, std::uint32_t count);

}  // namespace scanpipe
