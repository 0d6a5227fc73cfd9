/*
 * Screen text gathered in memory goes out in one waiting write per flush, to a descriptor and with
 * a line end that the constructor settles once.
 */
#include "platform/host/console/controlling_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/console/terminal_mirror.h"
#include "platform/host/process/waiting_write.h"

namespace scanpipe::host {

namespace {

int OpenTerminal() {
  int fd = -1;
  while ((fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace

ControllingTerminal::ControllingTerminal() : fd_(OpenTerminal()), owned_(fd_ >= 0) {
  if (!owned_) fd_ = STDERR_FILENO;
  termios settings{};
  // OPOST without ONLCR counts as raw too, since a bare LF would then not return to column 0; a
  // descriptor that is no terminal fails tcgetattr and gets LF.
  const bool raw = ::tcgetattr(fd_, &settings) == 0 &&
                   ((settings.c_oflag & OPOST) == 0 || (settings.c_oflag & ONLCR) == 0);
  newLine_ = raw ? TerminalMirror::kRawNewLine : TerminalMirror::kLineFeed;
}

ControllingTerminal::~ControllingTerminal() {
  Flush();
  if (owned_) ::close(fd_);
}

void ControllingTerminal::Flush() {
  if (pending_.empty()) return;
  // Taken out first: a write that waits sleeps in the halt's poll, which shows what is pending.
  std::string bytes;
  bytes.swap(pending_);
  const WaitingWrite wrote =
      WriteWaiting(fd_, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // Refused bytes are not queued again, and a later success does not clear the first errno.
  if (wrote.error != 0 && refusal_ == 0) refusal_ = wrote.error;
}

}  // namespace scanpipe::host
