#include "platform/host/process/emergency_restore.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <atomic>

#include "platform/host/process/emergency_notice.h"
#include "platform/host/process/emergency_send.h"
#include "platform/host/process/emergency_unlink.h"
#include "platform/host/process/emergency_write.h"

// A fixed table with a state word per entry: the signal handler reads only entries marked ready,
// and takes no lock and allocates nothing.

namespace scanpipe::host {

namespace {

enum SlotState : int { kFree, kFilling, kReady };

struct Slot {
  std::atomic<int> state{kFree};
  int fd = -1;
  termios found{};
  int modemLines = -1;  // negative: the device has no modem lines
};

// Four ports, with room for a port claimed twice by mistake.
std::array<Slot, 8> slots;

static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

}  // namespace

void RegisterEmergencyRestore(int fd, const termios& found, int modemLinesFound) {
  UnregisterEmergencyRestore(fd);
  for (Slot& slot : slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    slot.fd = fd;
    slot.found = found;
    slot.modemLines = modemLinesFound;
    slot.state.store(kReady, std::memory_order_release);
    return;
  }
}

void UnregisterEmergencyRestore(int fd) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kReady && slot.fd == fd) {
      slot.state.store(kFree, std::memory_order_release);
    }
  }
}

void RunEmergencyRestores() {
  // Keys first: they are quick, and the network ports below may take a moment.
  RunEmergencyWrites();
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != kReady) continue;
    // tcsetattr and ioctl are plain system calls: safe in a signal handler.
    ::tcsetattr(slot.fd, TCSANOW, &slot.found);
    if (slot.modemLines >= 0) ::ioctl(slot.fd, TIOCMSET, &slot.modemLines);
    ::ioctl(slot.fd, TIOCNXCL);
  }
  RunEmergencySends();
  RunEmergencyUnlinks();
  // Last: standard error may be slow to take it, and everything above is done by then.
  RunEmergencyNotice();
}

}  // namespace scanpipe::host
