#pragma once
// A field as the keysyms a virtual keyboard with a keymap of its own types, or its refusal. Any
// character has a keysym, so only what the settings say of control characters, and bytes that
// are not the charset's, refuse a field; TAB types Tab and the line end follows the field.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/host/keys/key_planner.h"
#include "platform/host/keys/xkb_library.h"

namespace scanpipe::host {

// The real modifiers by their bits, the same in every XKB keymap.
namespace modifier_mask {
inline constexpr std::uint32_t kShift = 1 << 0;
inline constexpr std::uint32_t kControl = 1 << 2;
inline constexpr std::uint32_t kMod1 = 1 << 3;  // Alt
inline constexpr std::uint32_t kMod5 = 1 << 7;  // AltGr (ISO_Level3_Shift)
}  // namespace modifier_mask

struct SymbolStroke {
  xkb_keysym_t keysym = 0;
  std::uint32_t modifiers = 0;  // held while the key goes down and up
  bool operator==(const SymbolStroke&) const = default;
};

using SymbolPlan = std::vector<SymbolStroke>;

class SymbolPlanner {
 public:
  // Null, with the cause noted, where the key for control characters is not a key name after
  // modifiers, or names no keysym (libxkbcommon is loaded to look it up).
  static std::unique_ptr<SymbolPlanner> Make(const KeyPlanSettings& settings);

  // The field's strokes and the line end's; none, with the cause noted, when the field is refused.
  std::optional<SymbolPlan> PlanField(std::string_view bytes) const;
  // Whether a field's plan ends with the line end's key.
  bool EndsWithLineEnd() const { return settings_.lineEnd != LineEndKey::kNone; }
  // What every keymap holds: Tab, Return and the control key.
  std::vector<xkb_keysym_t> AlwaysNeeded() const;

 private:
  SymbolPlanner(KeyPlanSettings settings, SymbolStroke controlStroke);

  KeyPlanSettings settings_;
  SymbolStroke controlStroke_;
};

}  // namespace scanpipe::host
