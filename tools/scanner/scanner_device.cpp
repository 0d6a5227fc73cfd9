#include "tools/scanner/scanner_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/scanner/scanner_error.h"

namespace scanpipe::scanner {

namespace {

constexpr int kPeerLines = TIOCM_DSR | TIOCM_CAR;
constexpr int kShellSignalBase = 128;

// A device's settings as found, put back at the end and on the signals that end the tool.
int gRestoreFd = -1;
termios gFoundSettings{};

void RestoreAndExit(int signal) {
  if (gRestoreFd >= 0) ::tcsetattr(gRestoreFd, TCSANOW, &gFoundSettings);
  ::_exit(kShellSignalBase + signal);
}

void RestoreOnSignals(int fd, const termios& found) {
  gFoundSettings = found;
  gRestoreFd = fd;
  struct sigaction action {};
  action.sa_handler = RestoreAndExit;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
}

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) FailWithErrno("fcntl");
}

// Raw bytes out, nothing changed on the way; CLOCAL so that no carrier is needed to send.
void MakeRaw(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) FailWithErrno("tcgetattr");
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) FailWithErrno("tcsetattr");
}

}  // namespace

std::unique_ptr<ScannerDevice> ScannerDevice::MakePseudoTerminal(const LineFormat& format) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) FailWithErrno("posix_openpt");
  std::unique_ptr<ScannerDevice> device;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    const int error = errno;
    ::close(master);
    errno = error;
    FailWithErrno("setting up the pseudo-terminal");
  }
  device.reset(new ScannerDevice(master, name, true));
  SetNonBlocking(master);
  // Opening and closing the slave once marks the master as hung up until the other side opens
  // it, which is how that open is seen. The slave keeps its ordinary (cooked) settings, so the
  // other side's change to raw is seen too; the line format is what a reader finds there.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) FailWithErrno(std::string("opening ") + name);
  const std::unique_ptr<const int, void (*)(const int*)> closeSlave(&slave, [](const int* fd) { ::close(*fd); });
  ApplyLineFormat(slave, format);
  return device;
}

std::unique_ptr<ScannerDevice> ScannerDevice::OpenDevice(const std::string& path, const LineFormat& format) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) FailWithErrno("opening " + path);
  std::unique_ptr<ScannerDevice> device(new ScannerDevice(fd, path, false));
  termios found{};
  if (::tcgetattr(fd, &found) != 0) throw ScannerError(path + " is not a terminal device");
  RestoreOnSignals(fd, found);
  MakeRaw(fd);
  ApplyLineFormat(fd, format);
  ::tcflush(fd, TCIOFLUSH);
  return device;
}

ScannerDevice::ScannerDevice(int fd, std::string path, bool pseudoTerminal)
    : fd_(fd), path_(std::move(path)), pseudoTerminal_(pseudoTerminal) {}

ScannerDevice::~ScannerDevice() {
  if (fd_ == gRestoreFd) {
    ::tcsetattr(fd_, TCSADRAIN, &gFoundSettings);
    gRestoreFd = -1;
  }
  ::close(fd_);
}

std::optional<bool> ScannerDevice::OtherSidePresent() const {
  if (pseudoTerminal_) {
    pollfd state{fd_, 0, 0};
    ::poll(&state, 1, 0);
    return (state.revents & POLLHUP) == 0;
  }
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return std::nullopt;
  return (lines & kPeerLines) != 0;
}

TerminalSettings ScannerDevice::Settings() const {
  termios found{};
  if (::tcgetattr(fd_, &found) != 0) FailWithErrno("tcgetattr on " + path_);
  TerminalSettings settings;
  settings.input = found.c_iflag;
  settings.output = found.c_oflag;
  settings.control = found.c_cflag;
  settings.local = found.c_lflag;
  std::copy_n(found.c_cc, std::min<std::size_t>(NCCS, settings.controlChars.size()),
              settings.controlChars.begin());
  settings.inputSpeed = ::cfgetispeed(&found);
  settings.outputSpeed = ::cfgetospeed(&found);
  return settings;
}

WriteOutcome ScannerDevice::Write(std::string_view bytes, std::size_t& written) {
  written = 0;
  for (;;) {
    const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count >= 0) {
      written = static_cast<std::size_t>(count);
      return WriteOutcome::kWritten;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return WriteOutcome::kWouldBlock;
    if (errno == EIO || errno == ENXIO || errno == ENODEV) return WriteOutcome::kGone;
    FailWithErrno("writing to " + path_);
  }
}

void ScannerDevice::DiscardInput() {
  char dropped[4096];
  while (::read(fd_, dropped, sizeof dropped) > 0) {
  }
}

bool ScannerDevice::ReadInput(std::string& into) {
  char bytes[4096];
  for (;;) {
    const ssize_t count = ::read(fd_, bytes, sizeof bytes);
    if (count > 0) {
      into.append(bytes, static_cast<std::size_t>(count));
      continue;
    }
    // A pseudo-terminal's master reads EIO once nobody holds the slave.
    return !(count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR));
  }
}

void ScannerDevice::Drain() {
  if (!pseudoTerminal_) ::tcdrain(fd_);
}

bool ScannerDevice::SendBreak() {
  // The pseudo-terminal driver takes the request and does nothing with it.
  if (pseudoTerminal_) return false;
  if (::tcsendbreak(fd_, 0) != 0) FailWithErrno("sending a break on " + path_);
  return true;
}

}  // namespace scanpipe::scanner
