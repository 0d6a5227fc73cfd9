#pragma once
// A key named with the modifiers held around it, as a user writes it: "ctrl+bracketright".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/keys/layout_keymap.h"

namespace scanpipe::host {

struct KeyCombination {
  std::vector<LayoutKeymap::Modifier> modifiers;
  std::string keysymName;
};

// Modifiers (ctrl, control, shift, alt, altgr), then the keysym's name, joined by '+'; none
// where a modifier is not one of those or the name is missing.
std::optional<KeyCombination> ParseKeyCombination(std::string_view text);

}  // namespace scanpipe::host
