#pragma once

namespace scanpipe {

struct RunTime;

// The program's entry: one transfer from the serial port to the destination, or the usage.
void ScanPipeProgram(RunTime& runTime);

}  // namespace scanpipe
