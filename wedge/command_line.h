#pragma once
// The command tail: taken from the PSP, upper-cased, split into port and destination.

#include "core/text.h"

namespace scanpipe {

struct RunTime;

struct ProgramVariables {
  Text commandText;
  Text portName;
  Text destinationName;
};

// The command tail without its leading blanks.
Text ReadCommandTail(RunTime& runTime);
// Letters a to z and seven code page 437 letters to upper case; every other byte unchanged.
Text UpperCaseText(const Text& text);
// Sets portName and destinationName from commandText, or shows the usage screen (no return).
void ParseCommandLine(RunTime& runTime, ProgramVariables& variables);

}  // namespace scanpipe
