#pragma once
// Which way to type a run's fields: the one the user named, or for `auto` the one the session
// has. A Wayland session types through its compositor's virtual keyboard where it offers one
// and through uinput where it does not (GNOME, KDE); XTest is never chosen there, even with an
// Xwayland DISPLAY beside it, since Xwayland takes the keys and native windows see none of them.
// An X11 session types through XTest; anything else (the text console, a kiosk) through uinput.

#include <functional>
#include <memory>

#include "platform/host/keys/key_back_end.h"
#include "platform/host/keys/keyboard_layout_name.h"

namespace scanpipe::host {

enum class KeyBackEndKind { kAuto, kWayland, kX11, kUinput };

// What the environment says of the session: WAYLAND_DISPLAY and DISPLAY set and not empty.
struct KeySession {
  bool wayland = false;
  bool x11 = false;
};
KeySession SessionOfEnvironment();

// The three back ends' openers; the real ones unless a test stands in for them.
struct KeyBackEndOpeners {
  std::function<std::unique_ptr<KeyBackEnd>(const KeyTypingSettings&, bool& offered)> wayland;
  std::function<std::unique_ptr<KeyBackEnd>(const KeyTypingSettings&)> x11;
  std::function<std::unique_ptr<KeyBackEnd>(const KeyTypingSettings&, const KeyboardLayoutName&)> uinput;
};
KeyBackEndOpeners RealKeyBackEnds();

// The back end, or none with the cause noted: what was tried and what to do about it.
std::unique_ptr<KeyBackEnd> OpenKeyBackEnd(KeyBackEndKind kind, const KeyTypingSettings& settings,
                                           const KeyboardLayoutName& layout, KeySession session,
                                           const KeyBackEndOpeners& openers);

}  // namespace scanpipe::host
