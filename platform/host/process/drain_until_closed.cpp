#include "platform/host/process/drain_until_closed.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace scanpipe::host {

long MonotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

void DrainUntilClosed(int fd, long untilMs) {
  // Our end shut for writing: the peer reads what was written, then closes its own.
  ::shutdown(fd, SHUT_WR);
  char dropped[512];
  for (long left = untilMs - MonotonicMilliseconds(); left > 0; left = untilMs - MonotonicMilliseconds()) {
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) break;
    const ssize_t count = ::read(fd, dropped, sizeof dropped);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (count <= 0) break;
  }
}

}  // namespace scanpipe::host
