#include "platform/host/process/waiting_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/process/host_stop_request.h"
#include "platform/host/process/standard_descriptors.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

WaitingWrite WriteWaiting(int fd, std::span<const std::uint8_t> bytes) {
  WaitingWrite result;
  // /dev/null stands in for it and would take everything unseen.
  if (StandardDescriptorWasClosed(fd)) {
    result.error = EBADF;
    return result;
  }
  while (result.written < bytes.size()) {
    // A terminal its user stopped (Ctrl+S) or a pipe that blocks holds the write: a stop signal
    // must still end the run.
    const ssize_t count = WithStopSignalsLetThrough(
        [&] { return ::write(fd, bytes.data() + result.written, bytes.size() - result.written); });
    if (count >= 0) {
      result.written += static_cast<std::size_t>(count);
      if (result.written < bytes.size()) EndIfStopAskedFor();
      continue;
    }
    if (errno == EINTR) {
      EndIfStopAskedFor();
      continue;
    }
    if (errno != EAGAIN) {
      result.error = errno;
      return result;
    }
    pollfd ready{fd, POLLOUT, 0};
    // A reader that goes away wakes the poll too; the next write then says so.
    int polled = 0;
    while ((polled = SleepInPoll(&ready, 1, nullptr)) < 0 && errno == EINTR) {
      EndIfStopAskedFor();
    }
    if (polled < 0) {
      result.error = errno;
      return result;
    }
  }
  return result;
}

}  // namespace scanpipe::host
