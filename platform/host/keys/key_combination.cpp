#include "platform/host/keys/key_combination.h"

namespace scanpipe::host {

namespace {

std::optional<LayoutKeymap::Modifier> ModifierNamed(std::string_view name) {
  if (name == "ctrl" || name == "control") return LayoutKeymap::Modifier::kControl;
  if (name == "shift") return LayoutKeymap::Modifier::kShift;
  if (name == "alt") return LayoutKeymap::Modifier::kAlt;
  if (name == "altgr") return LayoutKeymap::Modifier::kLevel3;
  return std::nullopt;
}

}  // namespace

std::optional<KeyCombination> ParseKeyCombination(std::string_view text) {
  KeyCombination combination;
  for (;;) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos) break;
    const auto modifier = ModifierNamed(text.substr(0, plus));
    if (!modifier) return std::nullopt;
    combination.modifiers.push_back(*modifier);
    text.remove_prefix(plus + 1);
  }
  if (text.empty()) return std::nullopt;
  combination.keysymName = text;
  return combination;
}

}  // namespace scanpipe::host
