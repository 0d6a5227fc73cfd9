#include "platform/host/keys/layout_keymap.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <vector>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

// Keysyms of the modifier and lock keys.
constexpr xkb_keysym_t kShiftL = 0xFFE1;
constexpr xkb_keysym_t kControlL = 0xFFE3;
constexpr xkb_keysym_t kAltL = 0xFFE9;
constexpr xkb_keysym_t kLevel3Shift = 0xFE03;
constexpr xkb_keysym_t kCapsLock = 0xFFE5;
constexpr xkb_keysym_t kNumLock = 0xFF7F;

// The keys of the main block, where a layout keeps its characters; the keypad's asterisk sits
// among their codes but is not one of them.
std::vector<std::uint16_t> MainBlock() {
  std::vector<std::uint16_t> keys;
  for (std::uint16_t key = KEY_ESC; key <= KEY_CAPSLOCK; ++key) {
    if (key != KEY_KPASTERISK) keys.push_back(key);
  }
  keys.insert(keys.end(), {KEY_102ND, KEY_RIGHTCTRL, KEY_RIGHTALT});
  return keys;
}

// Codes from BTN_MISC up to KEY_OK are buttons of mice and pads, not keys of a keyboard.
bool IsButton(std::uint32_t code) { return code >= BTN_MISC && code < KEY_OK; }

void IgnoreLog(xkb_context*, int, const char*, va_list) {}

}  // namespace

std::unique_ptr<LayoutKeymap> LayoutKeymap::Compile(const XkbLibrary& xkb, const KeyboardLayoutName& name) {
  xkb_context* context = xkb.context_new(xkb::kContextNoEnvironmentNames);
  if (context == nullptr) {
    NoteFailureCause("libxkbcommon could not start (out of memory?)");
    return nullptr;
  }
  // Its own messages would go to standard error beside the cause line, which says it better.
  xkb.context_set_log_fn(context, IgnoreLog);
  // The rules and model every Linux keyboard stack uses for evdev key codes; no options, so that
  // the layout is the layout's own.
  const xkb_rule_names names{"evdev", "pc105", name.layout.c_str(), name.variant.c_str(), ""};
  xkb_keymap* keymap = xkb.keymap_new_from_names(context, &names, xkb::kKeymapCompileNoFlags);
  if (keymap == nullptr) {
    xkb.context_unref(context);
    NoteFailureCause(std::string("there is no keyboard layout ")
                         .append(name.Text())
                         .append(" in the keyboard data (/usr/share/X11/xkb, Debian package xkb-data)"));
    return nullptr;
  }
  xkb_state* state = xkb.state_new(keymap);
  if (state == nullptr) {
    xkb.keymap_unref(keymap);
    xkb.context_unref(context);
    NoteFailureCause("libxkbcommon could not start (out of memory?)");
    return nullptr;
  }
  return std::unique_ptr<LayoutKeymap>(new LayoutKeymap(xkb, name, context, keymap, state));
}

std::unique_ptr<LayoutKeymap> LayoutKeymap::Adopt(const XkbLibrary& xkb, KeyboardLayoutName name, xkb_context* context,
                                                  xkb_keymap* keymap, xkb_layout_index_t group) {
  xkb_state* state = xkb.state_new(keymap);
  if (state == nullptr) {
    xkb.keymap_unref(keymap);
    xkb.context_unref(context);
    NoteFailureCause("libxkbcommon could not start (out of memory?)");
    return nullptr;
  }
  return std::unique_ptr<LayoutKeymap>(
      new LayoutKeymap(xkb, std::move(name), context, keymap, state, group, /*everyGroup=*/true));
}

LayoutKeymap::LayoutKeymap(const XkbLibrary& xkb, KeyboardLayoutName name, xkb_context* context, xkb_keymap* keymap,
                           xkb_state* state, xkb_layout_index_t group, bool everyGroup)
    : xkb_(xkb), name_(std::move(name)), context_(context), keymap_(keymap), state_(state), group_(group),
      everyGroup_(everyGroup) {
  modifierKeys_[static_cast<int>(Modifier::kShift)] = FindModifierKey(kShiftL, KEY_LEFTSHIFT);
  modifierKeys_[static_cast<int>(Modifier::kLevel3)] = FindModifierKey(kLevel3Shift, KEY_RIGHTALT);
  modifierKeys_[static_cast<int>(Modifier::kControl)] = FindModifierKey(kControlL, KEY_LEFTCTRL);
  modifierKeys_[static_cast<int>(Modifier::kAlt)] = FindModifierKey(kAltL, KEY_LEFTALT);
}

LayoutKeymap::~LayoutKeymap() {
  xkb_.state_unref(state_);
  xkb_.keymap_unref(keymap_);
  xkb_.context_unref(context_);
}

std::optional<std::uint16_t> LayoutKeymap::ModifierKey(Modifier modifier) const {
  return modifierKeys_[static_cast<int>(modifier)];
}

// The key whose plain level is `keysym`: the usual one where the layout puts it there.
std::optional<std::uint16_t> LayoutKeymap::FindModifierKey(xkb_keysym_t keysym, std::uint16_t usual) const {
  xkb_.state_update_mask(state_, 0, 0, 0, 0, 0, group_);
  if (xkb_.state_key_get_one_sym(state_, usual + xkb::kEvdevOffset) == keysym) return usual;
  const xkb_keycode_t last = xkb_.keymap_max_keycode(keymap_);
  for (xkb_keycode_t code = xkb_.keymap_min_keycode(keymap_); code <= last; ++code) {
    if (xkb_.state_key_get_one_sym(state_, code) == keysym) return static_cast<std::uint16_t>(code - xkb::kEvdevOffset);
  }
  return std::nullopt;
}

// What pressing `key` alone sets (a lock locks at the press): its modifier mask as the layout
// defines it, rather than a guess at which of Mod1 to Mod5 it is.
xkb_mod_mask_t LayoutKeymap::MaskOfKey(std::uint16_t key, int component) const {
  xkb_state* scratch = xkb_.state_new(keymap_);
  if (scratch == nullptr) return 0;
  xkb_.state_update_key(scratch, key + xkb::kEvdevOffset, xkb::kKeyDown);
  const xkb_mod_mask_t mask = xkb_.state_serialize_mods(scratch, component);
  xkb_.state_unref(scratch);
  return mask;
}

const LayoutKeymap::Strokes& LayoutKeymap::StrokesFor(LockedModifiers locked) const {
  const auto found = strokes_.find({locked.capsLock, locked.numLock});
  if (found != strokes_.end()) return found->second;
  Strokes& strokes = strokes_[{locked.capsLock, locked.numLock}];

  xkb_mod_mask_t lockedMask = 0;
  if (locked.capsLock) {
    if (const auto key = FindModifierKey(kCapsLock, KEY_CAPSLOCK)) lockedMask |= MaskOfKey(*key, xkb::kStateModsLocked);
  }
  if (locked.numLock) {
    if (const auto key = FindModifierKey(kNumLock, KEY_NUMLOCK)) lockedMask |= MaskOfKey(*key, xkb::kStateModsLocked);
  }

  struct Level {
    std::vector<std::uint16_t> keys;
    xkb_mod_mask_t mask = 0;
  };
  std::vector<Level> levels{{}};
  const auto shift = ModifierKey(Modifier::kShift);
  const auto level3 = ModifierKey(Modifier::kLevel3);
  const xkb_mod_mask_t shiftMask = shift ? MaskOfKey(*shift, xkb::kStateModsDepressed) : 0;
  const xkb_mod_mask_t level3Mask = level3 ? MaskOfKey(*level3, xkb::kStateModsDepressed) : 0;
  if (shift) levels.push_back({{*shift}, shiftMask});
  if (level3) levels.push_back({{*level3}, level3Mask});
  if (shift && level3) levels.push_back({{*shift, *level3}, shiftMask | level3Mask});

  std::vector<std::uint16_t> others;
  const std::vector<std::uint16_t> mainBlock = MainBlock();
  const xkb_keycode_t last = xkb_.keymap_max_keycode(keymap_);
  for (xkb_keycode_t code = xkb_.keymap_min_keycode(keymap_); code <= last; ++code) {
    const std::uint32_t key = code - xkb::kEvdevOffset;
    if (key == KEY_RESERVED || IsButton(key) || key > KEY_MAX) continue;
    if (std::find(mainBlock.begin(), mainBlock.end(), key) == mainBlock.end()) others.push_back(static_cast<std::uint16_t>(key));
  }

  // The group in force first, as a user types; then the others, each locked for its keys.
  std::vector<xkb_layout_index_t> groups{group_};
  if (everyGroup_) {
    const xkb_layout_index_t count = xkb_.keymap_num_layouts(keymap_);
    for (xkb_layout_index_t group = 0; group < count; ++group) {
      if (group != group_) groups.push_back(group);
    }
  }
  // In order of preference; the first stroke found for a character is kept.
  const std::array<const std::vector<std::uint16_t>*, 2> blocks = {&mainBlock, &others};
  for (const xkb_layout_index_t group : groups) {
    for (const std::vector<std::uint16_t>* block : blocks) {
      for (const Level& level : levels) {
        xkb_.state_update_mask(state_, level.mask, 0, lockedMask, 0, 0, group);
        for (const std::uint16_t key : *block) {
          const xkb_keycode_t code = key + xkb::kEvdevOffset;
          const KeyStroke stroke{level.keys, key, static_cast<std::uint8_t>(group)};
          if (const xkb_keysym_t keysym = xkb_.state_key_get_one_sym(state_, code); keysym != xkb::kNoSymbol) {
            strokes.byKeysym.emplace(keysym, stroke);
          }
          if (const std::uint32_t character = xkb_.state_key_get_utf32(state_, code); character != 0) {
            strokes.byCharacter.emplace(static_cast<char32_t>(character), stroke);
          }
        }
      }
    }
  }
  return strokes;
}

std::optional<KeyStroke> LayoutKeymap::FindCharacter(char32_t character, LockedModifiers locked) const {
  const Strokes& strokes = StrokesFor(locked);
  const auto found = strokes.byCharacter.find(character);
  if (found == strokes.byCharacter.end()) return std::nullopt;
  return found->second;
}

std::optional<KeyStroke> LayoutKeymap::FindKeysym(xkb_keysym_t keysym, LockedModifiers locked) const {
  const Strokes& strokes = StrokesFor(locked);
  const auto found = strokes.byKeysym.find(keysym);
  if (found == strokes.byKeysym.end()) return std::nullopt;
  return found->second;
}

}  // namespace scanpipe::host
