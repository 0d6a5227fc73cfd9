#pragma once
// The receive interrupt handler of a COM line.

#include <cstddef>

namespace scanpipe {

struct RunTime;

// Entered on the line's hardware interrupt with interrupts disabled: empties the UART of each
// open port of the line (`line` indexes comIrqLines) into its ring buffer, then ends the
// interrupt once.
void ComReceiveHandler(RunTime& runTime, std::size_t line);

}  // namespace scanpipe
