/*
 * Opens a direct output channel to the user's terminal, settles once at construction which line
 * ending it needs, and then sends bytes unbuffered.
 */
#include "platform/host/controlling_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/terminal_mirror.h"

namespace scanpipe::host {

ControllingTerminal::ControllingTerminal()
    : fd_(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC)), owned_(fd_ >= 0) {
  if (!owned_) fd_ = STDERR_FILENO;
  termios settings{};
  // Without OPOST or ONLCR a line feed leaves the column unchanged. A failed tcgetattr, as on a
  // log file, counts as not raw.
  const bool raw = ::tcgetattr(fd_, &settings) == 0 &&
                   ((settings.c_oflag & OPOST) == 0 || (settings.c_oflag & ONLCR) == 0);
  newLine_ = raw ? TerminalMirror::kRawNewLine : TerminalMirror::kLineFeed;
}

ControllingTerminal::~ControllingTerminal() {
  if (owned_) ::close(fd_);
}

void ControllingTerminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace scanpipe::host
