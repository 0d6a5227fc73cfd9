#include "platform/host/process/emergency_send.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/host/process/drain_until_closed.h"

// As for the termios restores: a fixed table with a state word per entry, no lock, no allocation.

namespace scanpipe::host {

namespace {

enum SlotState : int { kFree, kFilling, kReady };

struct Slot {
  std::atomic<int> state{kFree};
  int socket = -1;
  std::array<std::uint8_t, kMostEmergencyBytes> bytes{};
  std::size_t size = 0;
};

std::array<Slot, 8> slots;

// How long a signalled run waits for the servers to take their settings back.
constexpr long kDrainMilliseconds = 500;

}  // namespace

void RegisterEmergencySend(int socket, std::span<const std::uint8_t> bytes) {
  UnregisterEmergencySend(socket);
  if (bytes.size() > kMostEmergencyBytes) return;
  for (Slot& slot : slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    slot.socket = socket;
    std::copy(bytes.begin(), bytes.end(), slot.bytes.begin());
    slot.size = bytes.size();
    slot.state.store(kReady, std::memory_order_release);
    return;
  }
}

void UnregisterEmergencySend(int socket) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kReady && slot.socket == socket) {
      slot.state.store(kFree, std::memory_order_release);
    }
  }
}

void RunEmergencySends() {
  std::array<pollfd, slots.size()> draining{};
  nfds_t count = 0;
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != kReady) continue;
    ::send(slot.socket, slot.bytes.data(), slot.size, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(slot.socket, SHUT_WR);
    draining[count++] = {slot.socket, POLLIN, 0};
  }
  // A socket closed with input unread sends a reset, which may cost the server the requests it
  // has not read yet; one whose input is read to its end closes in order.
  const long deadline = MonotonicMilliseconds() + kDrainMilliseconds;
  for (nfds_t open = count; open > 0;) {
    const long left = deadline - MonotonicMilliseconds();
    if (left <= 0 || ::poll(draining.data(), count, static_cast<int>(left)) <= 0) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (draining[i].fd < 0 || draining[i].revents == 0) continue;
      std::uint8_t discard[512];
      if (::recv(draining[i].fd, discard, sizeof discard, MSG_DONTWAIT) <= 0) {
        draining[i].fd = -1;  // poll passes over a negative descriptor
        --open;
      }
    }
  }
}

}  // namespace scanpipe::host
