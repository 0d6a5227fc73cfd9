#pragma once
// The waits of the serial port service. Each test of what it waits for runs with interrupts
// disabled and is followed by the halt, so no interrupt can slip between the test and the sleep.

#include "core/com_port.h"

namespace scanpipe {

struct RunTime;

// Asserts the port's modem-control outputs again and waits for its required modem-status inputs,
// one BIOS tick per try; false when they did not all come on in time.
[[nodiscard]] bool WaitModemLines(RunTime& runTime, const ComPort& com);

// Sleeps until the BIOS tick count changes.
void WaitForNextTick(RunTime& runTime);

}  // namespace scanpipe
