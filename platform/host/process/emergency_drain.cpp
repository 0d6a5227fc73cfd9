#include "platform/host/process/emergency_drain.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace scanpipe::host {

namespace {

// As the emergency writes: a fixed table, a descriptor per slot, -1 when free.
std::array<std::atomic<int>, 4> drains = {-1, -1, -1, -1};

long MillisecondsNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

int RegisterEmergencyDrain(int fd) {
  for (std::size_t i = 0; i < drains.size(); ++i) {
    int expected = -1;
    if (drains[i].compare_exchange_strong(expected, fd)) return static_cast<int>(i);
  }
  return -1;
}

void UnregisterEmergencyDrain(int handle) {
  if (handle >= 0 && static_cast<std::size_t>(handle) < drains.size()) drains[static_cast<std::size_t>(handle)].store(-1);
}

void RunEmergencyDrains() {
  const long until = MillisecondsNow() + kEmergencyDrainMs;
  for (auto& slot : drains) {
    const int fd = slot.load();
    if (fd < 0) continue;
    // Our end shut for writing: the peer reads what was written, then closes its own.
    ::shutdown(fd, SHUT_WR);
    char dropped[512];
    for (long left = until - MillisecondsNow(); left > 0; left = until - MillisecondsNow()) {
      pollfd watched{fd, POLLIN, 0};
      if (::poll(&watched, 1, static_cast<int>(left)) <= 0) break;
      if (::read(fd, dropped, sizeof dropped) <= 0) break;
    }
  }
}

}  // namespace scanpipe::host
