#pragma once
// Which keyboard layout the keys are looked up in, by its XKB names ("de", "ch" with the variant
// "fr"), as `--layout LAYOUT[:VARIANT]` gives it or as the system's keyboard settings name it.

#include <optional>
#include <string>
#include <string_view>

namespace scanpipe::host {

inline constexpr const char* kSystemKeyboardSettings = "/etc/default/keyboard";

struct KeyboardLayoutName {
  std::string layout;
  std::string variant;  // empty: the layout's own

  // "ch:fr", or "de" without a variant: as a user writes it.
  std::string Text() const;
  bool operator==(const KeyboardLayoutName&) const = default;
};

// "LAYOUT" or "LAYOUT:VARIANT". Names are letters, digits, '_' and '-': anything else (a path,
// XKB's own "us(dvorak)" syntax) would reach other files of the keyboard data. Empty when the
// text is not such a name.
std::optional<KeyboardLayoutName> ParseKeyboardLayoutName(std::string_view text);

// The first layout of XKBLAYOUT and its variant in XKBVARIANT, as the system's settings file
// (Debian's keyboard-configuration) has them; "us" where the file or the layout is missing.
KeyboardLayoutName SystemKeyboardLayout(const char* settingsFile = kSystemKeyboardSettings);

}  // namespace scanpipe::host
