#include "tools/scanner/line_format.h"

// The kernel's termios2 (BOTHER: a speed given in bits per second); it cannot share a file with
// <termios.h>, so this file sets only the control modes and the speed.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "tools/scanner/scanner_error.h"

namespace scanpipe::scanner {

namespace {

constexpr int kStartBits = 1;

tcflag_t SizeFlag(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

tcflag_t ParityFlags(Parity parity) {
  switch (parity) {
    case Parity::kOdd: return PARENB | PARODD;
    case Parity::kEven: return PARENB;
    case Parity::kMark: return PARENB | CMSPAR | PARODD;  // stick parity: PARODD picks mark
    case Parity::kSpace: return PARENB | CMSPAR;
    case Parity::kNone: break;
  }
  return 0;
}

}  // namespace

std::chrono::nanoseconds CharacterTime(const LineFormat& format) {
  const int parityBits = format.parity == Parity::kNone ? 0 : 1;
  const std::int64_t bits = kStartBits + format.dataBits + parityBits + format.stopBits;
  return std::chrono::nanoseconds(bits * 1'000'000'000 / format.speed);
}

void ApplyLineFormat(int fd, const LineFormat& format) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) FailWithErrno("reading the line settings (TCGETS2)");
  // CIBAUD left 0: the input speed follows the output speed.
  settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  settings.c_cflag |= BOTHER | SizeFlag(format.dataBits) | ParityFlags(format.parity) |
                      (format.stopBits == 2 ? CSTOPB : 0);
  settings.c_ispeed = format.speed;
  settings.c_ospeed = format.speed;
  if (ioctl(fd, TCSETS2, &settings) != 0) FailWithErrno("setting the line (TCSETS2)");
}

}  // namespace scanpipe::scanner
