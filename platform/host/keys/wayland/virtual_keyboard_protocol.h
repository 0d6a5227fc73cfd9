#pragma once
// The wire description of zwp_virtual_keyboard_manager_v1 and zwp_virtual_keyboard_v1 (the
// virtual-keyboard-unstable-v1 protocol of wlroots compositors), written out: no Debian package
// carries its XML. Built at run time because a request names wl_seat, whose description is the
// loaded library's own.

#include <array>
#include <cstdint>

#include "platform/host/keys/wayland/wayland_client_library.h"

namespace scanpipe::host {

namespace wayland {
// Requests by their opcodes, in the order the protocols list them.
inline constexpr std::uint32_t kDisplaySync = 0;
inline constexpr std::uint32_t kDisplayGetRegistry = 1;
inline constexpr std::uint32_t kRegistryBind = 0;
inline constexpr std::uint32_t kManagerCreateVirtualKeyboard = 0;
inline constexpr std::uint32_t kKeyboardKeymap = 0;
inline constexpr std::uint32_t kKeyboardKey = 1;
inline constexpr std::uint32_t kKeyboardModifiers = 2;
inline constexpr std::uint32_t kKeyboardDestroy = 3;

inline constexpr std::uint32_t kMarshalDestroy = 1 << 0;  // the proxy goes with the request
inline constexpr std::uint32_t kKeymapFormatXkbV1 = 1;    // wl_keyboard.keymap_format.xkb_v1
inline constexpr std::uint32_t kKeyReleased = 0;
inline constexpr std::uint32_t kKeyPressed = 1;

inline constexpr const char* kSeatName = "wl_seat";
inline constexpr const char* kManagerName = "zwp_virtual_keyboard_manager_v1";
}  // namespace wayland

class VirtualKeyboardInterfaces {
 public:
  explicit VirtualKeyboardInterfaces(const WaylandClientLibrary& library);
  VirtualKeyboardInterfaces(const VirtualKeyboardInterfaces&) = delete;
  VirtualKeyboardInterfaces& operator=(const VirtualKeyboardInterfaces&) = delete;

  const wl_interface& manager() const { return manager_; }
  const wl_interface& keyboard() const { return keyboard_; }

 private:
  // create_virtual_keyboard(seat: wl_seat, id: new zwp_virtual_keyboard_v1)
  std::array<const wl_interface*, 2> createTypes_{};
  std::array<const wl_interface*, 4> noTypes_{};
  std::array<wl_message, 1> managerRequests_{};
  std::array<wl_message, 4> keyboardRequests_{};
  wl_interface manager_{};
  wl_interface keyboard_{};
};

}  // namespace scanpipe::host
