#include "tests/host/support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace scanpipe::testing {

namespace {

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

constexpr unsigned short kColumns = 80;
constexpr unsigned short kRows = 25;

}  // namespace

PseudoTerminal::PseudoTerminal(Settings settings) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    Fail("pseudo-terminal set-up");
  }
  slaveName_ = name;
  // Nobody can hold a terminal made just now: a UUCP lock of its name is one that a run killed
  // earlier (under strace, by SIGKILL) left behind, and its PID may be another process's by now.
  std::string lock = "/run/lock/LCK.." + slaveName_.substr(std::string("/dev/").size());
  std::replace(lock.begin() + static_cast<std::ptrdiff_t>(std::string("/run/lock/").size()), lock.end(), '/', '_');
  ::unlink(lock.c_str());
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) Fail("open slave");
  if (settings == Settings::kAsMade) return;
  termios modes{};
  if (::tcgetattr(slave_, &modes) != 0) Fail("tcgetattr");
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL);
  if (::tcsetattr(slave_, TCSANOW, &modes) != 0) Fail("tcsetattr");
  const winsize window{kRows, kColumns, 0, 0};
  ::ioctl(slave_, TIOCSWINSZ, &window);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
  CloseSlave();
  ::close(master_);
}

void PseudoTerminal::TranslateNewLines() {
  termios settings{};
  if (::tcgetattr(slave_, &settings) != 0) Fail("tcgetattr");
  settings.c_oflag |= OPOST | ONLCR;
  if (::tcsetattr(slave_, TCSANOW, &settings) != 0) Fail("tcsetattr");
}

void PseudoTerminal::CloseSlave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void PseudoTerminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(master_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd ready{master_, POLLOUT, 0};
        ::poll(&ready, 1, 100);
        continue;
      }
      Fail("write to pseudo-terminal");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

namespace {

// Whether some open description of the file behind `fd` holds a flock, read from /proc/locks:
// taking the lock to find out would refuse a program that tries it at that moment.
bool FlockHeld(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%lu ", ::major(status.st_dev), ::minor(status.st_dev),
                static_cast<unsigned long>(status.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find(" FLOCK ") != std::string::npos && line.find(file) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool PseudoTerminal::WaitUntilClaimed(std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    // The flock comes before the flush of what was queued, the raw settings after it: a byte
    // written between the two would be thrown away, so claimed means both.
    termios settings{};
    if (FlockHeld(slave_) && ::tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ICANON) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool PseudoTerminal::WaitForSpeed(speed_t speed, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    // The master reads the slave's settings, with or without the test's own descriptor of it.
    termios settings{};
    if (::tcgetattr(master_, &settings) == 0 && ::cfgetospeed(&settings) == speed) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool PseudoTerminal::ReadSome(std::chrono::milliseconds wait) {
  if (closedByAll_) return false;
  pollfd ready{master_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got > 0) {
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // EIO (or end of file): the last descriptor of the slave has been closed and all it wrote read.
  closedByAll_ = true;
  return false;
}

void PseudoTerminal::Discard() {
  char buffer[4096];
  for (;;) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) return;
    if (::read(master_, buffer, sizeof buffer) <= 0) return;
  }
}

bool PseudoTerminal::ReadUntil(const std::function<bool(const std::string&)>& done,
                               std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done(received_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!ReadSome(std::min(left, std::chrono::milliseconds(50)))) return done(received_);
  }
  return true;
}

bool PseudoTerminal::ReadUntilContains(std::string_view text, std::chrono::milliseconds bound) {
  return ReadUntil([text](const std::string& all) { return all.find(text) != std::string::npos; }, bound);
}

bool PseudoTerminal::ReadToEnd(std::chrono::milliseconds bound) {
  ReadUntil([this](const std::string&) { return closedByAll_; }, bound);
  return closedByAll_;
}

}  // namespace scanpipe::testing
