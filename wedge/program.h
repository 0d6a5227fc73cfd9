#pragma once

namespace scanpipe {

struct RunTime;

class FieldRules;

// The program's entry: one transfer from the serial port to the destination, or the usage.
void ScanPipeProgram(RunTime& runTime);
// The same transfer with the field put through `rules` first: one they refuse is not written,
// and the program ends as after a transfer.
void ScanPipeProgramWithRules(RunTime& runTime, FieldRules* rules);

}  // namespace scanpipe
