#include "tools/scanner/line_format.h"

// The kernel's termios2 (BOTHER: a speed given in bits per second); it cannot share a file with
// <termios.h>, so this file sets only the control modes and the speed.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/host/serial/line_settings.h"
#include "tools/scanner/scanner_error.h"

namespace scanpipe::scanner {

namespace {

constexpr int kStartBits = 1;

host::LineFormat HostFormat(const LineFormat& format) {
  host::LineFormat given;
  given.rate = format.speed;
  given.dataBits = static_cast<std::uint8_t>(format.dataBits);
  given.parity = format.parity;
  given.twoStopBits = format.stopBits == 2;
  return given;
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
  // Even a standard speed as BOTHER: until the other side sets the line, cfgetospeed there reads
  // no standard rate, so a reader that waits for its own B9600 sees its setting, not the scanner's.
  settings.c_cflag = host::ControlModesFor(settings.c_cflag, HostFormat(format), host::RateCode::kBother);
  settings.c_ispeed = format.speed;
  settings.c_ospeed = format.speed;
  if (ioctl(fd, TCSETS2, &settings) != 0) FailWithErrno("setting the line (TCSETS2)");
}

}  // namespace scanpipe::scanner
