#pragma once
// Two X11 requests as their bytes on the wire, made ahead so that a signal's handler can write
// them to the display's socket without Xlib: the release of a key XTest holds down, and the
// clearing of spare key codes mapped for a field. They are written only where Xlib's own output
// is flushed whole (signals come through only in the pauses after a flush), so they start on a
// request's boundary.

#include <array>
#include <cstdint>
#include <vector>

namespace scanpipe::host {

inline constexpr std::size_t kFakeInputRequestBytes = 36;

// XTest's FakeInput of a key release at `keycode`, `xtestOpcode` being the extension's major
// opcode on this display.
std::array<std::uint8_t, kFakeInputRequestBytes> FakeKeyReleaseRequest(std::uint8_t xtestOpcode, std::uint8_t keycode);

inline constexpr std::size_t kLatchLockStateRequestBytes = 16;

// XKB's LatchLockState on the core keyboard: `group` locked, and the modifiers of `affect` locked
// as `values` say, `xkbOpcode` being the extension's major opcode on this display.
std::array<std::uint8_t, kLatchLockStateRequestBytes> LockStateRequest(std::uint8_t xkbOpcode, std::uint8_t group,
                                                                        std::uint8_t affect, std::uint8_t values);

// ChangeKeyboardMapping setting `count` key codes from `first` to no symbol.
std::vector<std::uint8_t> ClearKeycodesRequest(std::uint8_t first, std::uint8_t count);

}  // namespace scanpipe::host
