#pragma once
// Sends a script on the device: bytes as fast as it takes them or one character time apart,
// pauses, breaks.

#include <chrono>
#include <cstdio>

#include "tools/scanner/line_format.h"
#include "tools/scanner/other_side.h"
#include "tools/scanner/scanner_device.h"
#include "tools/scanner/script.h"

namespace scanpipe::scanner {

struct Pacing {
  bool paced = false;
  LineFormat format{};
  // How long the other side may take nothing before the script is given up.
  std::chrono::milliseconds stallLimit{30'000};
};

// Raises ScannerError when the other side goes away or stops taking bytes before all are sent.
// Notes (a break a pseudo-terminal cannot carry, progress with `verbose`) go to `notes`.
void RunScript(const Script& script, ScannerDevice& device, OtherSide& otherSide, const Pacing& pacing,
               bool verbose, std::FILE* notes);

}  // namespace scanpipe::scanner
