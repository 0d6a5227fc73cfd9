#pragma once
// The three ways to type into the focused application. Each gives none, with the cause noted
// (what to do about it: the display to reach, the protocol the compositor lacks, the package
// to install, the udev rule for /dev/uinput), where it cannot be used here.

#include <memory>

#include "platform/host/keys/key_back_end.h"
#include "platform/host/keys/keyboard_layout_name.h"

namespace scanpipe::host {

// A zwp_virtual_keyboard_v1 on the compositor named by WAYLAND_DISPLAY. `offered` is set false
// when the compositor answered but offers no virtual keyboard (GNOME, KDE): a reason to go on
// to uinput rather than to fail.
std::unique_ptr<KeyBackEnd> OpenWaylandKeys(const KeyTypingSettings& settings, bool& offered);
// XTest on the X server named by DISPLAY, in the server's own layout.
std::unique_ptr<KeyBackEnd> OpenX11Keys(const KeyTypingSettings& settings);
// A uinput keyboard whose keys are planned in `layout`, the one its reader has.
std::unique_ptr<KeyBackEnd> OpenUinputKeys(const KeyTypingSettings& settings, const KeyboardLayoutName& layout);

}  // namespace scanpipe::host
