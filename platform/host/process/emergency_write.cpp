#include "platform/host/process/emergency_write.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/host/process/emergency_drain.h"

// As the restores: a fixed table with a state word per entry, no lock, no allocation. An entry
// is made ready before the key it releases goes down, and freed after the key came up, so a
// signal at any moment between finds every key that is down (at worst one that is up already,
// whose second release the input layer ignores).

namespace scanpipe::host {

namespace {

enum SlotState : int { kFree, kFilling, kReady };

struct Slot {
  std::atomic<int> state{kFree};
  int fd = -1;
  std::array<std::uint8_t, kMostEmergencyWriteBytes> bytes{};
  std::size_t size = 0;
};

// Entries are taken lowest first and held keys nest (modifiers, then the key), so a higher slot
// is a later press.
std::array<Slot, 16> slots;

}  // namespace

int RegisterEmergencyWrite(int fd, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMostEmergencyWriteBytes) return -1;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& slot = slots[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    slot.fd = fd;
    std::copy(bytes.begin(), bytes.end(), slot.bytes.begin());
    slot.size = bytes.size();
    slot.state.store(kReady, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void UnregisterEmergencyWrite(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= slots.size()) return;
  slots[static_cast<std::size_t>(handle)].state.store(kFree, std::memory_order_release);
}

void RunEmergencyWrites() {
  for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
    if (slot->state.load(std::memory_order_acquire) != kReady) continue;
    [[maybe_unused]] const ssize_t written = ::write(slot->fd, slot->bytes.data(), slot->size);
  }
  RunEmergencyDrains();
}

}  // namespace scanpipe::host
