/*
 * Keeps up to four paths for the signal handler to unlink; a path that finds no free slot is not
 * remembered.
 */
#include "platform/host/process/emergency_unlink.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

// As the restores: a fixed table with a state word per entry, no lock, no allocation.

namespace scanpipe::host {

namespace {

enum SlotState : int { kFree, kFilling, kReady };

struct Slot {
  std::atomic<int> state{kFree};
  std::array<char, 128> path{};
};

std::array<Slot, 4> slots;

}  // namespace

void RegisterEmergencyUnlink(const char* path) {
  // The final NUL needs a place too, so 127 characters is the longest path taken.
  if (std::strlen(path) >= std::tuple_size_v<decltype(Slot::path)>) return;
  for (Slot& slot : slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    std::strcpy(slot.path.data(), path);
    // Set only after the copy, so a signal in the middle of it passes the slot over.
    slot.state.store(kReady, std::memory_order_release);
    return;
  }
}

void UnregisterEmergencyUnlink(const char* path) {
  for (Slot& slot : slots) {
    // The search goes on after a match: a path registered twice holds two slots, and both are
    // freed.
    if (slot.state.load(std::memory_order_acquire) == kReady && std::strcmp(slot.path.data(), path) == 0) {
      slot.state.store(kFree, std::memory_order_release);
    }
  }
}

void RunEmergencyUnlinks() {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kReady) ::unlink(slot.path.data());
  }
}

}  // namespace scanpipe::host
