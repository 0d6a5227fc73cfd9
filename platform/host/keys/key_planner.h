#pragma once
// A field as the keys that type it in one layout, or its refusal: every character is looked up
// before the first key is planned, so a field is typed whole or not at all.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/keys/field_characters.h"
#include "platform/host/keys/key_plan.h"
#include "platform/host/keys/keyboard_layout_name.h"
#include "platform/host/keys/layout_keymap.h"
#include "platform/host/keys/xkb_library.h"

namespace scanpipe::host {

// What a control character other than TAB (which types Tab) does: GS in GS1 codes, say.
enum class ControlCharacterAction { kRefuse, kDrop, kTypeKey };
enum class LineEndKey { kReturn, kTab, kNone };

struct KeyPlanSettings {
  KeyCharset charset = KeyCharset::kAuto;
  ControlCharacterAction control = ControlCharacterAction::kRefuse;
  std::string controlKey;  // for kTypeKey: modifiers and a keysym name, "ctrl+bracketright"
  LineEndKey lineEnd = LineEndKey::kReturn;
};

// Whether `text` is written as --key-control names a key: modifiers (ctrl, shift, alt, altgr)
// and a keysym's name, joined by '+' ("ctrl+bracketright"). Whether the layout has that key is
// known only once it is compiled.
bool IsKeyCombinationText(std::string_view text);

class KeyPlanner {
 public:
  // Null, with the cause noted, where the layout is not known or the control key is not one of
  // its keys.
  static std::unique_ptr<KeyPlanner> Make(const XkbLibrary& xkb, const KeyboardLayoutName& layout,
                                          const KeyPlanSettings& settings);
  // As above, in a keymap made elsewhere (an X server's).
  static std::unique_ptr<KeyPlanner> Make(const XkbLibrary& xkb, std::unique_ptr<LayoutKeymap> keymap,
                                          const KeyPlanSettings& settings);

  // A key for a character the layout lacks, where the back end can map one (X11's spare key
  // codes), with the place its stroke takes in the plan; none: the character cannot be typed.
  using OutsideLayout = std::function<std::optional<KeyStroke>(char32_t, std::size_t strokeAt)>;

  // The keys for the field's bytes; none, with the cause noted (the first character that cannot
  // be typed, and the layout), when any of them cannot be typed.
  std::optional<KeyPlan> PlanField(std::string_view bytes, LockedModifiers locked,
                                   const OutsideLayout& outsideLayout = {}) const;
  // The line end's key; empty for none.
  KeyPlan PlanLineEnd(LockedModifiers locked) const;

 private:
  KeyPlanner(std::unique_ptr<LayoutKeymap> keymap, KeyPlanSettings settings, std::vector<LayoutKeymap::Modifier> held,
             xkb_keysym_t controlKeysym);
  std::optional<KeyStroke> ControlStroke(LockedModifiers locked) const;

  std::unique_ptr<LayoutKeymap> keymap_;
  KeyPlanSettings settings_;
  std::vector<LayoutKeymap::Modifier> controlModifiers_;
  xkb_keysym_t controlKeysym_;
};

}  // namespace scanpipe::host
