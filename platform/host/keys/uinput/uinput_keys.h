#pragma once
// Typing through a uinput keyboard: the field planned in the layout its reader has, written as
// input events. The kernel sends nothing back to a keyboard without LEDs, so it has nothing for
// the halt to watch.

#include <chrono>
#include <memory>
#include <string>

#include "platform/host/keys/key_back_end.h"
#include "platform/host/keys/keyboard_layout_name.h"
#include "platform/host/keys/uinput/uinput_device.h"

namespace scanpipe::host {

// Readers (udev, then the compositor's libinput) open a new device only once the kernel has
// announced it; keys sent before then are lost. The device's event node is waited for up to the
// first bound, then the readers are given the second to open it.
inline constexpr std::chrono::milliseconds kUinputNodeWait{2000};
inline constexpr std::chrono::milliseconds kUinputReadersSettle{300};
// A reader that has not yet read the last keys when the device is taken away loses them: the
// kernel drops a departed device's unread events.
inline constexpr std::chrono::milliseconds kUinputReadersCatchUp{200};

// The back end over `fd`, which takes the key events (the device of `keyboard`, or in a test a
// socket pair with no keyboard); none, with the cause noted, where the layout or the control
// key is not known. `settleGrace` is waited before the device is taken away, once keys went out.
std::unique_ptr<KeyBackEnd> MakeUinputKeys(int fd, std::string device, std::unique_ptr<UinputKeyboard> keyboard,
                                           const KeyTypingSettings& settings, const KeyboardLayoutName& layout,
                                           std::chrono::milliseconds settleGrace);

}  // namespace scanpipe::host
