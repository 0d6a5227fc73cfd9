#pragma once
// A keyboard layout compiled by libxkbcommon, asked which key types a character: the keys of the
// main block first, at their plain, Shift, AltGr and Shift+AltGr levels, then every other key
// (the keypad, dedicated keys such as the euro key). Dead keys type nothing by themselves and are
// never chosen.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/host/keys/key_plan.h"
#include "platform/host/keys/keyboard_layout_name.h"
#include "platform/host/keys/xkb_library.h"

namespace scanpipe::host {

class LayoutKeymap {
 public:
  // Null, with the cause noted, where the keyboard data has no such layout or variant.
  static std::unique_ptr<LayoutKeymap> Compile(const XkbLibrary& xkb, const KeyboardLayoutName& name);
  // A keymap made elsewhere (an X server's), looked up in its layout `group` first, then in its
  // other groups, which a back end that locks the group can type in; takes over both
  // references. Null, with the cause noted, when no state can be made for it.
  static std::unique_ptr<LayoutKeymap> Adopt(const XkbLibrary& xkb, KeyboardLayoutName name, xkb_context* context,
                                             xkb_keymap* keymap, xkb_layout_index_t group);
  ~LayoutKeymap();
  LayoutKeymap(const LayoutKeymap&) = delete;
  LayoutKeymap& operator=(const LayoutKeymap&) = delete;

  // The stroke that types `character` (or gives `keysym`) with `locked` in force.
  std::optional<KeyStroke> FindCharacter(char32_t character, LockedModifiers locked) const;
  std::optional<KeyStroke> FindKeysym(xkb_keysym_t keysym, LockedModifiers locked) const;

  enum class Modifier { kShift, kLevel3, kControl, kAlt };
  // The key that holds `modifier` down; none where the layout has none.
  std::optional<std::uint16_t> ModifierKey(Modifier modifier) const;

  const KeyboardLayoutName& name() const { return name_; }
  // The group in force, where the keys are looked up first.
  xkb_layout_index_t group() const { return group_; }

 private:
  struct Strokes {
    std::unordered_map<char32_t, KeyStroke> byCharacter;
    std::unordered_map<xkb_keysym_t, KeyStroke> byKeysym;
  };
  LayoutKeymap(const XkbLibrary& xkb, KeyboardLayoutName name, xkb_context* context, xkb_keymap* keymap,
               xkb_state* state, xkb_layout_index_t group = 0, bool everyGroup = false);
  const Strokes& StrokesFor(LockedModifiers locked) const;
  std::optional<std::uint16_t> FindModifierKey(xkb_keysym_t keysym, std::uint16_t usual) const;
  xkb_mod_mask_t MaskOfKey(std::uint16_t key, int component) const;

  const XkbLibrary& xkb_;
  KeyboardLayoutName name_;
  xkb_context* context_;
  xkb_keymap* keymap_;
  xkb_state* state_;
  xkb_layout_index_t group_;
  bool everyGroup_;
  std::array<std::optional<std::uint16_t>, 4> modifierKeys_{};
  // Built on first use for each lock state: every character the layout types, best stroke first.
  mutable std::map<std::pair<bool, bool>, Strokes> strokes_;
};

}  // namespace scanpipe::host
