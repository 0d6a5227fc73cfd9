#pragma once
// What typing a field comes to: the keys of a keyboard (evdev codes, as a USB keyboard reports
// them), each pressed with the modifiers its character needs.

#include <cstdint>
#include <vector>

namespace scanpipe::host {

struct KeyStroke {
  // Pressed in this order before the key, released in the reverse order after it.
  std::vector<std::uint16_t> modifiers;
  std::uint16_t key = 0;
  // The layout group the key is read in; a back end that can lock the group (X11) locks this
  // one for it. 0 where the keymap has one group.
  std::uint8_t group = 0;
  bool operator==(const KeyStroke&) const = default;
};

using KeyPlan = std::vector<KeyStroke>;

// The lock states in force where the keys arrive: Caps Lock turns a letter key's case around.
struct LockedModifiers {
  bool capsLock = false;
  bool numLock = false;
  bool operator==(const LockedModifiers&) const = default;
};

}  // namespace scanpipe::host
