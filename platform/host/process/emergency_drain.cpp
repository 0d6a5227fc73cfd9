#include "platform/host/process/emergency_drain.h"

#include <array>
#include <atomic>

#include "platform/host/process/drain_until_closed.h"

namespace scanpipe::host {

namespace {

// As the emergency writes: a fixed table, a descriptor per slot, -1 when free.
std::array<std::atomic<int>, 4> drains = {-1, -1, -1, -1};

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
  const long until = MonotonicMilliseconds() + kEmergencyDrainMs;
  for (auto& slot : drains) {
    const int fd = slot.load();
    if (fd >= 0) DrainUntilClosed(fd, until);
  }
}

}  // namespace scanpipe::host
