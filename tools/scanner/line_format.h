#pragma once
// The line the scanner sends at: speed, character size, parity, stop bits.

#include <chrono>
#include <cstdint>

#include "platform/host/serial/line_format.h"

namespace scanpipe::scanner {

using Parity = host::Parity;

struct LineFormat {
  std::uint32_t speed = 9600;
  int dataBits = 8;
  Parity parity = Parity::kNone;
  int stopBits = 1;
};

// How long one character takes on the line: a start bit, the data bits, the parity bit when there
// is one, and the stop bits.
std::chrono::nanoseconds CharacterTime(const LineFormat& format);

// Sets the format on a terminal device through termios2, so that any speed can be given, not only
// the standard B-rates. Raises ScannerError when the device refuses it.
void ApplyLineFormat(int fd, const LineFormat& format);

}  // namespace scanpipe::scanner
