#include "platform/host/process/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace scanpipe::host {

namespace {

std::array<bool, 3> closedAtStart{};

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

}  // namespace

void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!IsClosed(fd)) continue;
    closedAtStart[static_cast<std::size_t>(fd)] = true;
    // The lowest free number is this one, as the lower ones are open by now.
    int opened = -1;
    while ((opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY)) < 0 && errno == EINTR) {
    }
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool StandardDescriptorWasClosed(int fd) {
  return fd >= STDIN_FILENO && fd <= STDERR_FILENO && closedAtStart[static_cast<std::size_t>(fd)];
}

}  // namespace scanpipe::host
