#include "platform/host/serial/line_settings.h"

// The kernel's own termios header, for termios2; it cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

namespace {

using SpeedCode = std::pair<std::uint32_t, tcflag_t>;
constexpr std::array<SpeedCode, 31> kSpeedCodes = {{
    {50, B50},         {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000}, {0, B0},
}};

tcflag_t SpeedCodeFor(std::uint32_t rate) {
  for (const auto& [codeRate, code] : kSpeedCodes) {
    if (codeRate == rate && rate != 0) return code;
  }
  return BOTHER;
}

tcflag_t SizeFlag(std::uint8_t dataBits) {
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

// A UART's receiver samples mid-bit and copes with a few per cent between the two ends' clocks;
// a driver may round the rate to what its clock divides to.
bool RateCloseEnough(std::uint32_t taken, std::uint32_t asked) {
  constexpr std::uint64_t kPartsOff = 50;  // 2%
  const std::uint64_t difference = taken > asked ? taken - asked : asked - taken;
  return difference * kPartsOff <= asked;
}

bool ApplyLineFormat(int fd, const LineFormat& format, bool forcesEightBits) {
  termios2 settings{};
  if (RetryInterrupted([&] { return ioctl(fd, TCGETS2, &settings); }) != 0) return false;
  settings.c_cflag = ControlModesFor(settings.c_cflag, format);
  settings.c_ispeed = format.rate;
  settings.c_ospeed = format.rate;
  if (RetryInterrupted([&] { return ioctl(fd, TCSETS2, &settings); }) != 0) return false;
  termios2 taken{};
  if (RetryInterrupted([&] { return ioctl(fd, TCGETS2, &taken); }) != 0) return false;
  tcflag_t compared = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  if (forcesEightBits) compared &= ~(CSIZE | PARENB);
  if (((taken.c_cflag ^ settings.c_cflag) & compared) != 0 || !RateCloseEnough(taken.c_ospeed, format.rate)) {
    errno = EINVAL;  // the driver took the call and set something else
    return false;
  }
  return true;
}

std::uint32_t ControlModesFor(std::uint32_t modes, const LineFormat& format, RateCode rateCode) {
  // The input rate follows the output rate: CIBAUD is left 0.
  modes &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  const tcflag_t speedCode = rateCode == RateCode::kStandard ? SpeedCodeFor(format.rate) : BOTHER;
  return modes | speedCode | SizeFlag(format.dataBits) | ParityFlags(format.parity) |
         (format.twoStopBits ? CSTOPB : 0);
}

std::uint32_t ReadLineRate(int fd) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
  return settings.c_ospeed;
}

}  // namespace scanpipe::host
