#include "platform/host/serial/termios_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/host/process/emergency_restore.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/serial/line_settings.h"
#include "platform/host/process/retry_interrupted.h"
#include "platform/host/process/stop_signals.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host {

namespace lsr = platform::uart::lsr;
namespace msr = platform::uart::msr;
using platform::PortClaim;

namespace {

constexpr int kNoModemLines = -1;  // what the emergency restore is told for a pseudo-terminal
// The tty's whole input buffer in one read: a smaller read leaves the kernel to refill it from
// its queue in many small rounds, each a wake of its own worker.
constexpr std::size_t kReadChunk = 4096;
// The kernel's numbers for the slave sides of Unix 98 pseudo-terminals.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

// Raw bytes both ways, no flow control (the open adds what the run asks for), no modem inputs
// required; parity and framing errors and breaks marked in the input. HUPCL is cleared so that
// DTR follows MCR, not the close.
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

// What the raw settings change, read back: a driver may refuse part of a TCSETS and still succeed.
bool IsRaw(const termios& now, const termios& raw) {
  constexpr tcflag_t kInput = IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                              PARMRK | INPCK;
  constexpr tcflag_t kLocal = ECHO | ICANON | ISIG | IEXTEN;
  constexpr tcflag_t kControl = HUPCL | CRTSCTS | CLOCAL;
  return ((now.c_iflag ^ raw.c_iflag) & kInput) == 0 && ((now.c_lflag ^ raw.c_lflag) & kLocal) == 0 &&
         ((now.c_oflag ^ raw.c_oflag) & OPOST) == 0 && ((now.c_cflag ^ raw.c_cflag) & kControl) == 0;
}

// The flow control asked for, on top of the raw settings, and read back: a driver may drop
// CRTSCTS (an adapter without the lines) and still report success.
bool SetFlowControl(int fd, const termios& raw, FlowControl flow) {
  termios flowing = raw;
  if (flow == FlowControl::kRtsCts) flowing.c_cflag |= CRTSCTS;
  if (flow == FlowControl::kXonXoff) flowing.c_iflag |= IXON | IXOFF;
  termios now{};
  if (RetryInterrupted([&] { return ::tcsetattr(fd, TCSANOW, &flowing); }) != 0) return false;
  if (RetryInterrupted([&] { return ::tcgetattr(fd, &now); }) != 0) return false;
  return (now.c_cflag & CRTSCTS) == (flowing.c_cflag & CRTSCTS) &&
         (now.c_iflag & (IXON | IXOFF)) == (flowing.c_iflag & (IXON | IXOFF));
}

PortClaim ClaimFailure(int error) {
  // EBUSY: another program holds the device with TIOCEXCL; EWOULDBLOCK: with flock.
  return error == EBUSY || error == EWOULDBLOCK ? PortClaim::kInUse : PortClaim::kUnavailable;
}

OpenedDevice Fail(const std::string& subject, int error, int fd) {
  NoteFailureCause(subject, error);
  if (fd >= 0) ::close(fd);
  return {ClaimFailure(error), nullptr};
}

bool IsPseudoTerminal(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned number = ::major(status.st_rdev);
  return number >= kFirstPtySlaveMajor && number <= kLastPtySlaveMajor;
}

}  // namespace

OpenedDevice TermiosLine::Open(const std::string& path, const std::string& subject, FlowControl flow) {
  const int fd =
      RetryInterrupted([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return Fail(subject, errno, -1);
  if (RetryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) return Fail(subject, errno, fd);
  termios found{};
  if (RetryInterrupted([&] { return ::tcgetattr(fd, &found); }) != 0) return Fail(subject, errno, fd);
  int lines = 0;
  std::optional<int> modemLines;
  if (::ioctl(fd, TIOCMGET, &lines) == 0) modemLines = lines;
  RegisterEmergencyRestore(fd, found, modemLines.value_or(kNoModemLines));

  // What the kernel queued before the claim is as stale as a byte left in a UART. The flush
  // comes just before the raw settings, never after them: from then on every byte is the
  // program's.
  const termios raw = RawSettings(found);
  ::tcflush(fd, TCIFLUSH);
  termios now{};
  int failure = 0;
  if (RetryInterrupted([&] { return ::tcsetattr(fd, TCSANOW, &raw); }) != 0) {
    failure = errno;
  } else if (RetryInterrupted([&] { return ::tcgetattr(fd, &now); }) != 0) {
    failure = errno;
  } else if (!IsRaw(now, raw)) {
    failure = EINVAL;
  }
  const bool flowRefused = failure == 0 && flow != FlowControl::kNone && !SetFlowControl(fd, raw, flow);
  if (failure != 0 || flowRefused) {
    ::tcsetattr(fd, TCSANOW, &found);
    UnregisterEmergencyRestore(fd);
    // A device that will not pass bytes unchanged is no port, whoever else may hold it.
    if (flowRefused) {
      NoteFailureCause(std::string(subject).append(": the driver does not take ").append(FlowControlName(flow)).append(
          " flow control"));
    } else {
      NoteFailureCause(subject, failure);
    }
    ::close(fd);
    return {PortClaim::kUnavailable, nullptr};
  }
  // Exclusive once raw: whoever is refused the line from now on may take it that it is set.
  ::ioctl(fd, TIOCEXCL);
  return {PortClaim::kClaimed,
          std::unique_ptr<SerialDevice>(new TermiosLine(fd, found, modemLines, IsPseudoTerminal(fd), subject))};
}

TermiosLine::TermiosLine(int fd, const termios& found, std::optional<int> modemLinesFound,
                         bool pseudoTerminal, std::string subject)
    : fd_(fd),
      found_(found),
      modemLinesFound_(modemLinesFound),
      pseudoTerminal_(pseudoTerminal),
      subject_(std::move(subject)),
      counts_(ReadErrorCounts()) {}

TermiosLine::~TermiosLine() { Release(false); }

bool TermiosLine::SetFormat(const LineFormat& format) {
  parity_ = format.parity;
  if (ApplyLineFormat(fd_, format, pseudoTerminal_)) return true;
  const int cause = errno;
  // A driver that rounds a rate away, or refuses it, is named with the rate it was asked.
  if (const std::uint32_t taken = ReadLineRate(fd_); cause == EINVAL && !RateCloseEnough(taken, format.rate)) {
    NoteFailureCause(subject_ + ": the driver does not take " + std::to_string(format.rate) + " baud (the line has " +
                     std::to_string(taken) + ")");
  } else {
    NoteFailureCause(subject_, cause);
  }
  return false;
}

void TermiosLine::SetBreak(bool on) { ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK); }

void TermiosLine::SetModemControl(bool dtr, bool rts) {
  if (!modemLinesFound_) return;  // a pseudo-terminal has none to drive
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return;
  lines = dtr ? lines | TIOCM_DTR : lines & ~TIOCM_DTR;
  lines = rts ? lines | TIOCM_RTS : lines & ~TIOCM_RTS;
  ::ioctl(fd_, TIOCMSET, &lines);
}

std::uint8_t TermiosLine::ModemStatus() {
  constexpr std::uint8_t kAllOn = msr::kCts | msr::kDsr | msr::kDcd;
  if (!modemLinesFound_) return kAllOn;
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return kAllOn;
  std::uint8_t status = 0;
  if (lines & TIOCM_CTS) status |= msr::kCts;
  if (lines & TIOCM_DSR) status |= msr::kDsr;
  if (lines & TIOCM_RNG) status |= msr::kRing;
  if (lines & TIOCM_CAR) status |= msr::kDcd;
  return status;
}

void TermiosLine::Send(std::uint8_t byte) {
  for (;;) {
    const ssize_t written = RetryInterrupted([&] { return ::write(fd_, &byte, 1); });
    if (written == 1) return;
    if (written < 0 && errno == EAGAIN) {
      pollfd ready{fd_, POLLOUT, 0};
      if (SleepInPoll(&ready, 1, nullptr) < 0 && errno != EINTR) return;
      if (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
      continue;
    }
    return;  // the device is gone
  }
}

SerialDevice::State TermiosLine::Receive(short events, std::vector<ReceivedChar>& received) {
  std::array<std::uint8_t, kReadChunk> chunk;  // what the read fills, no more, is looked at
  const ssize_t count = RetryInterrupted([&] { return ::read(fd_, chunk.data(), chunk.size()); });
  if (count > 0) {
    const MarkMeaning meaning = MeaningOfMarks();
    const std::size_t before = received.size();
    decoder_.Feed(std::span(chunk.data(), static_cast<std::size_t>(count)), meaning, received);
    if (overrunPending_ && received.size() > before) {
      received[before].lineStatus |= lsr::kOverrun;
      overrunPending_ = false;
    }
    NoteLineErrors(std::span(received).subspan(before));
    return State::kOpen;
  }
  // A raw non-blocking read gives 0 only at a hang-up (a pseudo-terminal whose other side
  // closed); a hang-up or error with nothing left to read is a device that has gone (a USB
  // adapter pulled).
  const bool gone = count == 0 || errno != EAGAIN || (events & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  if (!gone) return State::kOpen;
  NoteFailureCause(subject_ + ": the device went away (hang-up)");
  return State::kGone;
}

std::uint32_t TermiosLine::Queued() const {
  // Bytes of the tty's queue: a marked error or a doubled FFh counts a byte or two more than the
  // characters it stands for.
  int bytes = 0;
  return ::ioctl(fd_, TIOCINQ, &bytes) == 0 && bytes > 0 ? static_cast<std::uint32_t>(bytes) : 0;
}

void TermiosLine::NoteLineErrors(std::span<const ReceivedChar> received) {
  // Only the errors that always end a read with 57: a parity error does so only with "PE", which
  // the line does not know, and a note for one that was let through would explain a later error
  // it had no part in.
  for (const ReceivedChar& character : received) {
    const std::uint8_t status = character.lineStatus;
    if (status & lsr::kOverrun) NoteFailureCause(subject_ + ": overrun (bytes were lost before they were read)");
    if (status & lsr::kBreak) {
      NoteFailureCause(subject_ + ": a break on the line");
    } else if (status & lsr::kFramingError) {
      NoteFailureCause(subject_ + ": framing error (another speed or format on the line?)");
    }
  }
}

std::optional<TermiosLine::ErrorCounts> TermiosLine::ReadErrorCounts() const {
  serial_icounter_struct counts{};
  if (::ioctl(fd_, TIOCGICOUNT, &counts) != 0) return std::nullopt;
  auto count = [](int value) { return static_cast<std::uint64_t>(static_cast<unsigned>(value)); };
  return ErrorCounts{count(counts.frame), count(counts.parity), count(counts.brk),
                     count(counts.overrun) + count(counts.buf_overrun)};
}

MarkMeaning TermiosLine::MeaningOfMarks() {
  // The tty marks parity and framing errors the same way: with parity on, a mark is taken for a
  // parity error unless the driver's counts show framing errors and no parity errors.
  MarkMeaning meaning{parity_ != Parity::kNone ? lsr::kParityError : lsr::kFramingError, lsr::kBreak};
  if (!counts_) return meaning;
  const std::optional<ErrorCounts> now = ReadErrorCounts();
  if (!now) return meaning;
  const bool frames = now->frame != counts_->frame;
  const bool parities = now->parity != counts_->parity;
  const bool breaks = now->brk != counts_->brk;
  if (frames && !parities) meaning.character = lsr::kFramingError;
  if (parities && !frames) meaning.character = lsr::kParityError;
  if (frames && !breaks) meaning.zero = lsr::kFramingError;
  if (now->overrun != counts_->overrun) overrunPending_ = true;
  counts_ = now;
  return meaning;
}

void TermiosLine::Release(bool keepDtr) {
  if (released_) return;
  released_ = true;
  termios back = found_;
  if (keepDtr) back.c_cflag &= ~HUPCL;
  // After the bytes sent at the program's settings have left; a device that stopped taking them
  // holds the drain, and a stop signal must still end the run.
  const int drained =
      WithStopSignalsLetThrough([&] { return RetryInterrupted([&] { return ::tcsetattr(fd_, TCSADRAIN, &back); }); });
  // The settings matter more than the drain: a line left raw at the program's speed is useless to
  // the next user, so a draining set that fails is made again at once.
  if (drained != 0) RetryInterrupted([&] { return ::tcsetattr(fd_, TCSANOW, &back); });
  if (modemLinesFound_) {
    int lines = *modemLinesFound_;
    if (keepDtr) lines |= TIOCM_DTR;
    ::ioctl(fd_, TIOCMSET, &lines);
  }
  ::ioctl(fd_, TIOCNXCL);
  // Before the close, so that a signal cannot restore a descriptor number already reused.
  UnregisterEmergencyRestore(fd_);
  ::close(fd_);  // gives up the flock too
}

}  // namespace scanpipe::host
