#include "platform/host/keys/key_planner.h"

#include <algorithm>

#include "platform/host/keys/key_combination.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

constexpr xkb_keysym_t kTab = 0xFF09;
constexpr xkb_keysym_t kReturn = 0xFF0D;
// Used only as a second try, after the exact spelling has found nothing.
constexpr int kKeysymCaseInsensitive = 1 << 0;

constexpr const char* kNothingTyped = ": nothing of the field was typed";

// High digit first: E9 hexadecimal gives "E9h". The parameter is unsigned because a negative char
// would index outside the digits.
std::string HexByte(unsigned char byte) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  return std::string{kDigits[byte >> 4], kDigits[byte & 0xF], 'h'};
}

}  // namespace

bool IsKeyCombinationText(std::string_view text) {
  const auto combination = ParseKeyCombination(text);
  return combination && std::all_of(combination->keysymName.begin(), combination->keysymName.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

std::unique_ptr<KeyPlanner> KeyPlanner::Make(const XkbLibrary& xkb, const KeyboardLayoutName& layout,
                                             const KeyPlanSettings& settings) {
  auto keymap = LayoutKeymap::Compile(xkb, layout);
  if (!keymap) return nullptr;
  return Make(xkb, std::move(keymap), settings);
}

std::unique_ptr<KeyPlanner> KeyPlanner::Make(const XkbLibrary& xkb, std::unique_ptr<LayoutKeymap> keymap,
                                             const KeyPlanSettings& settings) {
  const KeyboardLayoutName& layout = keymap->name();
  std::vector<LayoutKeymap::Modifier> modifiers;
  xkb_keysym_t keysym = xkb::kNoSymbol;
  if (settings.control == ControlCharacterAction::kTypeKey) {
    const auto combination = ParseKeyCombination(settings.controlKey);
    if (!combination) {
      NoteFailureCause(std::string("the key for control characters, \"")
                           .append(settings.controlKey)
                           .append("\", is not a key name after modifiers (ctrl, shift, alt, altgr) joined by \"+\""));
      return nullptr;
    }
    keysym = xkb.keysym_from_name(combination->keysymName.c_str(), xkb::kKeysymNoFlags);
    if (keysym == xkb::kNoSymbol) keysym = xkb.keysym_from_name(combination->keysymName.c_str(), kKeysymCaseInsensitive);
    const bool named = keysym != xkb::kNoSymbol;
    const bool onLayout = named && keymap->FindKeysym(keysym, {}).has_value();
    const bool modifiersOnLayout = std::all_of(combination->modifiers.begin(), combination->modifiers.end(),
                                               [&](auto modifier) { return keymap->ModifierKey(modifier).has_value(); });
    if (!onLayout || !modifiersOnLayout) {
      NoteFailureCause(std::string("the key for control characters, \"")
                           .append(settings.controlKey)
                           .append(named ? "\", is not on the keyboard layout " : "\", names no key: keyboard layout ")
                           .append(layout.Text()));
      return nullptr;
    }
    modifiers = combination->modifiers;
  }
  return std::unique_ptr<KeyPlanner>(new KeyPlanner(std::move(keymap), settings, std::move(modifiers), keysym));
}

KeyPlanner::KeyPlanner(std::unique_ptr<LayoutKeymap> keymap, KeyPlanSettings settings,
                       std::vector<LayoutKeymap::Modifier> held, xkb_keysym_t controlKeysym)
    : keymap_(std::move(keymap)), settings_(std::move(settings)), controlModifiers_(std::move(held)),
      controlKeysym_(controlKeysym) {}

// The control key's own stroke with the modifiers it names held around it, each once.
std::optional<KeyStroke> KeyPlanner::ControlStroke(LockedModifiers locked) const {
  // The lock state can change which level gives the keysym, so the stroke is found anew for each
  // call and may bring modifiers of its own.
  auto stroke = keymap_->FindKeysym(controlKeysym_, locked);
  if (!stroke) return std::nullopt;
  std::vector<std::uint16_t> modifiers;
  // The named modifiers go first and so are pressed first. Where the keysym itself needs AltGr,
  // "ctrl+bracketright" becomes Ctrl, AltGr, key.
  for (const auto modifier : controlModifiers_) {
    const auto key = keymap_->ModifierKey(modifier);
    if (key && std::find(modifiers.begin(), modifiers.end(), *key) == modifiers.end()) modifiers.push_back(*key);
  }
  // A modifier both named and needed by the key, as Shift in "shift+A", must appear once, or it
  // would be pressed twice and released twice.
  for (const std::uint16_t key : stroke->modifiers) {
    if (std::find(modifiers.begin(), modifiers.end(), key) == modifiers.end()) modifiers.push_back(key);
  }
  stroke->modifiers = std::move(modifiers);
  return stroke;
}

std::optional<KeyPlan> KeyPlanner::PlanField(std::string_view bytes, LockedModifiers locked,
                                             const OutsideLayout& outsideLayout) const {
  const DecodedField field = DecodeFieldCharacters(bytes, settings_.charset);
  if (field.badByteAt) {
    NoteFailureCause(std::string("the field is not UTF-8 at its byte ")
                         .append(std::to_string(*field.badByteAt + 1))
                         .append(" (")
                         .append(HexByte(static_cast<unsigned char>(bytes[*field.badByteAt])))
                         .append(")")
                         .append(kNothingTyped));
    return std::nullopt;
  }
  KeyPlan plan;
  plan.reserve(field.characters.size());
  for (const char32_t character : field.characters) {
    std::optional<KeyStroke> stroke;
    if (character == U'\t') {
      stroke = keymap_->FindKeysym(kTab, locked);
    } else if (IsControlCharacter(character)) {
      if (settings_.control == ControlCharacterAction::kDrop) continue;
      if (settings_.control == ControlCharacterAction::kRefuse) {
        NoteFailureCause(std::string("the field holds the control character ")
                             .append(DescribeCharacter(character))
                             .append(kNothingTyped)
                             .append(" (--key-control drop leaves such characters out, or names a key to type)"));
        return std::nullopt;
      }
      stroke = ControlStroke(locked);
    } else {
      stroke = keymap_->FindCharacter(character, locked);
      if (!stroke && outsideLayout) stroke = outsideLayout(character, plan.size());
    }
    if (!stroke) {
      NoteFailureCause(std::string("the keyboard layout ")
                           .append(keymap_->name().Text())
                           .append(" cannot type ")
                           .append(DescribeCharacter(character))
                           .append(kNothingTyped));
      return std::nullopt;
    }
    plan.push_back(std::move(*stroke));
  }
  return plan;
}

// Empty for kNone and also where the layout has no such key; no cause is noted in either case.
KeyPlan KeyPlanner::PlanLineEnd(LockedModifiers locked) const {
  if (settings_.lineEnd == LineEndKey::kNone) return {};
  const auto stroke = keymap_->FindKeysym(settings_.lineEnd == LineEndKey::kTab ? kTab : kReturn, locked);
  if (!stroke) return {};
  return {*stroke};
}

}  // namespace scanpipe::host
