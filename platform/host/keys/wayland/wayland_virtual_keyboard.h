#pragma once
// A zwp_virtual_keyboard_v1 on the compositor's first seat: its keymap uploaded by the client,
// and keys typed as the press and the release of one key, sent together. A key is never left
// down between two sends, so no stop signal (let through only in the waits between them) can
// find one held: a send of a few dozen bytes is taken by the socket whole or not at all. And if
// the program dies in the middle of one all the same, the compositor drops the keyboard with the
// connection, and with it the key.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/keys/wayland/virtual_keyboard_protocol.h"
#include "platform/host/keys/wayland/wayland_connection.h"

namespace scanpipe::host {

class WaylandVirtualKeyboard {
 public:
  // Null, with the cause noted, where the compositor has no seat or no virtual keyboard manager
  // (`offered` then false) or refused the keyboard.
  static std::unique_ptr<WaylandVirtualKeyboard> Create(WaylandConnection& connection, bool& offered);
  // Destroyed on the compositor too, before the connection goes.
  ~WaylandVirtualKeyboard();
  WaylandVirtualKeyboard(const WaylandVirtualKeyboard&) = delete;
  WaylandVirtualKeyboard& operator=(const WaylandVirtualKeyboard&) = delete;

  // The keymap in force from the next key on, no modifier held; then a round trip, so that the
  // compositor has it (and has handed it to the focused client) before any key that needs it.
  [[nodiscard]] bool UseKeymap(const std::string& text);
  // The key (an evdev code) pressed and released with `modifiers` held, sent at once; with
  // `send` false, queued whole to go with the next send (a few dozen keys fit the queue).
  [[nodiscard]] bool Tap(std::uint32_t key, std::uint32_t modifiers, bool send = true);

 private:
  WaylandVirtualKeyboard(WaylandConnection& connection, std::unique_ptr<VirtualKeyboardInterfaces> interfaces,
                         wl_proxy* seat, wl_proxy* manager);
  void SetModifiers(std::uint32_t depressed);

  WaylandConnection& connection_;
  std::unique_ptr<VirtualKeyboardInterfaces> interfaces_;
  wl_proxy* seat_;
  wl_proxy* manager_;
  wl_proxy* keyboard_ = nullptr;
  std::uint32_t seatCapabilities_ = 0;  // as the seat last announced them
};

}  // namespace scanpipe::host
