/*
 * Makes a pseudo-terminal, writes to its master as a device would and watches for the speed a
 * reader sets on the slave. The constructor ends the whole process if a step fails, so a
 * constructed object starts with both descriptors open. Send does not look at the line's settings;
 * WaitForSpeed is what tells that a reader has set them.
 */
#include "bench/compare/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/compare/child.h"

namespace bench {

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    std::perror("pseudo-terminal");
    std::exit(1);
  }
  slave_ = ::ptsname(master_);
  watch_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (watch_ < 0) {
    std::perror(slave_.c_str());
    std::exit(1);
  }
}

PseudoTerminal::~PseudoTerminal() {
  CloseWatch();
  ::close(master_);
}

void PseudoTerminal::CloseWatch() {
  if (watch_ >= 0) ::close(watch_);
  // Cleared so that the destructor does not close the descriptor a second time.
  watch_ = -1;
}

bool PseudoTerminal::WaitForSpeed(speed_t speed, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    termios settings{};
    if (::tcgetattr(master_, &settings) == 0 && ::cfgetospeed(&settings) == speed) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

void PseudoTerminal::Send(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t written = ::write(master_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      std::perror("write to the pseudo-terminal");
      return;
    }
    // A write may take fewer bytes than offered; the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void PseudoTerminal::Discard() const {
  char buffer[4096];
  for (;;) {
    // A zero timeout: with nothing waiting, poll returns 0 and the read, which could block, is not
    // reached.
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) return;
    if (::read(master_, buffer, sizeof buffer) <= 0) return;
  }
}

}  // namespace bench
