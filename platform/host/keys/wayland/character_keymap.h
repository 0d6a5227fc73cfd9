#pragma once
// The keymap a Wayland virtual keyboard types with: one key for each keysym a field needs, at
// the first level, so that no key needs Shift or AltGr and whatever layout the seat has plays
// no part. It grows as fields bring new characters; when they no longer fit, it starts again
// with those of the field at hand.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/keys/xkb_library.h"

namespace scanpipe::host {

class CharacterKeymap {
 public:
  // Key codes 9 to 255, the ones X clients through Xwayland can see too; a key's evdev code is
  // its XKB code less 8.
  static constexpr std::size_t kMostKeys = 247;

  // `always`: keysyms every keymap holds (Return, Tab, the control key).
  explicit CharacterKeymap(std::vector<xkb_keysym_t> always);

  enum class Change { kNone, kChanged, kTooMany };
  // Makes every keysym in `needed` one of the keys; kTooMany, unchanged, when they cannot all
  // be held at once.
  Change Take(const std::vector<xkb_keysym_t>& needed);
  // The evdev code of the key that gives `keysym`.
  std::optional<std::uint32_t> KeyOf(xkb_keysym_t keysym) const;
  // In XKB_KEYMAP_FORMAT_TEXT_V1.
  std::string Text() const;

 private:
  bool Holds(xkb_keysym_t keysym) const;

  std::vector<xkb_keysym_t> always_;
  std::vector<xkb_keysym_t> keys_;  // the key with evdev code n gives keys_[n - 1]
};

// The keysym whose key types `character`: Latin-1's own, every other character's Unicode one.
xkb_keysym_t KeysymOfCharacter(char32_t character);

}  // namespace scanpipe::host
