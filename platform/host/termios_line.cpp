#include "platform/host/termios_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/emergency_restore.h"
#include "platform/host/line_settings.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host {

namespace msr = platform::uart::msr;
using platform::PortClaim;

namespace {

constexpr int kNoModemLines = -1;  // what the emergency restore is told for a pseudo-terminal

// Raw bytes both ways, no flow control, no modem inputs required; parity and framing errors and
// breaks marked in the input. HUPCL is cleared so that DTR follows MCR, not the close.
termios RawSettings(const termios& found) {
  termios raw = found;
  raw.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                   IMAXBEL);
  raw.c_iflag |= PARMRK | INPCK;
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
  raw.c_cflag &= ~(HUPCL | CRTSCTS);
  raw.c_cflag |= CREAD | CLOCAL;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

PortClaim ClaimFailure(int error) {
  // EBUSY: another program holds the device with TIOCEXCL; EWOULDBLOCK: with flock.
  return error == EBUSY || error == EWOULDBLOCK ? PortClaim::kInUse : PortClaim::kUnavailable;
}

}  // namespace

TermiosLine::Opened TermiosLine::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return {ClaimFailure(error), nullptr, error};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return {ClaimFailure(error), nullptr, error};
  }
  termios found{};
  if (::tcgetattr(fd, &found) != 0) {  // not a terminal device
    const int error = errno;
    ::close(fd);
    return {PortClaim::kUnavailable, nullptr, error};
  }
  ::ioctl(fd, TIOCEXCL);
  int lines = 0;
  std::optional<int> modemLines;
  if (::ioctl(fd, TIOCMGET, &lines) == 0) modemLines = lines;
  RegisterEmergencyRestore(fd, found, modemLines.value_or(kNoModemLines));

  const termios raw = RawSettings(found);
  ::tcsetattr(fd, TCSANOW, &raw);
  // What the kernel queued before this open is as stale as a byte left in a UART.
  ::tcflush(fd, TCIFLUSH);
  return {PortClaim::kClaimed, std::unique_ptr<TermiosLine>(new TermiosLine(fd, found, modemLines))};
}

TermiosLine::TermiosLine(int fd, const termios& found, std::optional<int> modemLinesFound)
    : fd_(fd), found_(found), modemLinesFound_(modemLinesFound) {}

TermiosLine::~TermiosLine() { Release(false); }

void TermiosLine::SetFormat(const LineFormat& format) { ApplyLineFormat(fd_, format); }

void TermiosLine::SetBreak(bool on) { ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK); }

void TermiosLine::SetModemControl(bool dtr, bool rts) {
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return;  // no modem lines to drive
  lines = dtr ? lines | TIOCM_DTR : lines & ~TIOCM_DTR;
  lines = rts ? lines | TIOCM_RTS : lines & ~TIOCM_RTS;
  ::ioctl(fd_, TIOCMSET, &lines);
}

std::uint8_t TermiosLine::ModemStatus() const {
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return msr::kCts | msr::kDsr | msr::kDcd;
  std::uint8_t status = 0;
  if (lines & TIOCM_CTS) status |= msr::kCts;
  if (lines & TIOCM_DSR) status |= msr::kDsr;
  if (lines & TIOCM_RNG) status |= msr::kRing;
  if (lines & TIOCM_CAR) status |= msr::kDcd;
  return status;
}

void TermiosLine::Send(std::uint8_t byte) {
  for (;;) {
    const ssize_t written = ::write(fd_, &byte, 1);
    if (written == 1) return;
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      pollfd ready{fd_, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      if (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
      continue;
    }
    return;  // the device is gone
  }
}

TermiosLine::Input TermiosLine::Read(std::span<std::uint8_t> buffer) {
  const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
  if (count > 0) return {static_cast<std::size_t>(count), false};
  // A raw non-blocking read gives 0 only at a hang-up (a pseudo-terminal whose other side closed).
  if (count == 0) return {0, true};
  return {0, errno != EAGAIN && errno != EINTR};
}

std::optional<TermiosLine::ErrorCounts> TermiosLine::ReadErrorCounts() const {
  serial_icounter_struct counts{};
  if (::ioctl(fd_, TIOCGICOUNT, &counts) != 0) return std::nullopt;
  auto count = [](int value) { return static_cast<std::uint64_t>(static_cast<unsigned>(value)); };
  return ErrorCounts{count(counts.frame), count(counts.parity), count(counts.brk),
                     count(counts.overrun) + count(counts.buf_overrun)};
}

void TermiosLine::Release(bool keepDtr) {
  if (released_) return;
  released_ = true;
  termios back = found_;
  if (keepDtr) back.c_cflag &= ~HUPCL;
  // After the bytes sent at the program's settings have left.
  ::tcsetattr(fd_, TCSADRAIN, &back);
  if (modemLinesFound_) {
    int lines = *modemLinesFound_;
    if (keepDtr) lines |= TIOCM_DTR;
    ::ioctl(fd_, TIOCMSET, &lines);
  }
  ::ioctl(fd_, TIOCNXCL);
  // Before the close, so that a signal cannot restore a descriptor number already reused.
  UnregisterEmergencyRestore(fd_);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace scanpipe::host
