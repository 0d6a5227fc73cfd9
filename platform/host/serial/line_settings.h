#pragma once
// Puts a character format on a tty through the kernel's termios2, which takes any rate: a rate
// with its own Bxxx code gets that code, any other is set as BOTHER with the rate itself.

#include <cstdint>

#include "platform/host/serial/line_format.h"

namespace scanpipe::host {

// False when the device refuses the settings or reads back something else: a rate more than 2%
// off, or another size, parity or stop bits. A pseudo-terminal forces 8 bits without parity
// (`forcesEightBits`), so its size and parity enable are not compared.
[[nodiscard]] bool ApplyLineFormat(int fd, const LineFormat& format, bool forcesEightBits);

// How the rate stands in the control modes. kStandard: a rate with its own Bxxx code gets that
// code, which is what the plain termios calls (cfgetospeed, stty) read back. kBother: every rate
// as BOTHER with the rate itself, which those calls tell from any standard rate.
enum class RateCode : std::uint8_t { kStandard, kBother };

// The termios control modes (c_cflag) that carry `format`, the others kept from `modes`. A
// pseudo-terminal keeps only some of them (it forces CS8 and clears PARENB), so this is also
// where the whole of what a real line is given can be seen.
std::uint32_t ControlModesFor(std::uint32_t modes, const LineFormat& format, RateCode rateCode = RateCode::kStandard);

// True when a line at `taken` talks to one at `asked`: within 2%.
bool RateCloseEnough(std::uint32_t taken, std::uint32_t asked);

// The output rate now on the device in bits per second; 0 when it cannot be read.
std::uint32_t ReadLineRate(int fd);

}  // namespace scanpipe::host
