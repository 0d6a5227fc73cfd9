#include "platform/host/keys/wayland/virtual_keyboard_protocol.h"

namespace scanpipe::host {

VirtualKeyboardInterfaces::VirtualKeyboardInterfaces(const WaylandClientLibrary& library) {
  keyboardRequests_ = {{
      {"keymap", "uhu", noTypes_.data()},     // format, fd, size
      {"key", "uuu", noTypes_.data()},        // time, key, state
      {"modifiers", "uuuu", noTypes_.data()},  // depressed, latched, locked, group
      {"destroy", "", noTypes_.data()},
  }};
  keyboard_ = {"zwp_virtual_keyboard_v1", 1, static_cast<int>(keyboardRequests_.size()), keyboardRequests_.data(), 0,
               nullptr};
  createTypes_ = {library.seat_interface, &keyboard_};
  managerRequests_ = {{{"create_virtual_keyboard", "on", createTypes_.data()}}};
  manager_ = {wayland::kManagerName, 1, static_cast<int>(managerRequests_.size()), managerRequests_.data(), 0, nullptr};
}

}  // namespace scanpipe::host
