#pragma once
// The end of the program. EndProgram unwinds to the start-up frame and nowhere else.

namespace scanpipe {

struct RunTime;

// Unwinds from EndProgram to the frame, which gives the vectors back and exits.
struct ProgramEnded {};

// The normal end: closes what is open, winds up the screen and returns to the start-up frame.
[[noreturn]] void EndProgram(RunTime& runTime);

// The error path: reports raisedError on the screen and ends the program.
[[noreturn]] void ReportErrorAndEnd(RunTime& runTime);

}  // namespace scanpipe
