#include "platform/host/keys/wayland/symbol_planner.h"

#include "platform/host/keys/wayland/character_keymap.h"
#include "platform/host/keys/field_characters.h"
#include "platform/host/keys/key_combination.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

constexpr xkb_keysym_t kTab = 0xFF09;
constexpr xkb_keysym_t kReturn = 0xFF0D;
constexpr int kKeysymCaseInsensitive = 1 << 0;

constexpr const char* kNothingTyped = ": nothing of the field was typed";

std::uint32_t MaskOf(LayoutKeymap::Modifier modifier) {
  switch (modifier) {
    case LayoutKeymap::Modifier::kShift:
      return modifier_mask::kShift;
    case LayoutKeymap::Modifier::kControl:
      return modifier_mask::kControl;
    case LayoutKeymap::Modifier::kAlt:
      return modifier_mask::kMod1;
    case LayoutKeymap::Modifier::kLevel3:
      return modifier_mask::kMod5;
  }
  return 0;
}

std::string HexByte(unsigned char byte) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  return std::string{kDigits[byte >> 4], kDigits[byte & 0xF], 'h'};
}

std::optional<SymbolStroke> ControlStrokeOf(const std::string& text) {
  const auto refuse = [&](const char* why) {
    NoteFailureCause(std::string("the key for control characters, \"").append(text).append(why));
    return std::nullopt;
  };
  const auto combination = ParseKeyCombination(text);
  if (!combination) return refuse("\", is not a key name after modifiers (ctrl, shift, alt, altgr) joined by \"+\"");
  const auto xkb = LoadXkbLibrary();
  if (!xkb) return std::nullopt;
  xkb_keysym_t keysym = xkb->keysym_from_name(combination->keysymName.c_str(), xkb::kKeysymNoFlags);
  if (keysym == xkb::kNoSymbol) keysym = xkb->keysym_from_name(combination->keysymName.c_str(), kKeysymCaseInsensitive);
  if (keysym == xkb::kNoSymbol) return refuse("\", names no key");
  SymbolStroke stroke{keysym, 0};
  for (const auto modifier : combination->modifiers) stroke.modifiers |= MaskOf(modifier);
  return stroke;
}

}  // namespace

std::unique_ptr<SymbolPlanner> SymbolPlanner::Make(const KeyPlanSettings& settings) {
  SymbolStroke control;
  if (settings.control == ControlCharacterAction::kTypeKey) {
    const auto stroke = ControlStrokeOf(settings.controlKey);
    if (!stroke) return nullptr;
    control = *stroke;
  }
  return std::unique_ptr<SymbolPlanner>(new SymbolPlanner(settings, control));
}

SymbolPlanner::SymbolPlanner(KeyPlanSettings settings, SymbolStroke controlStroke)
    : settings_(std::move(settings)), controlStroke_(controlStroke) {}

std::vector<xkb_keysym_t> SymbolPlanner::AlwaysNeeded() const {
  std::vector<xkb_keysym_t> keysyms = {kReturn, kTab};
  if (settings_.control == ControlCharacterAction::kTypeKey && controlStroke_.keysym != kReturn &&
      controlStroke_.keysym != kTab) {
    keysyms.push_back(controlStroke_.keysym);
  }
  return keysyms;
}

std::optional<SymbolPlan> SymbolPlanner::PlanField(std::string_view bytes) const {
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
  SymbolPlan plan;
  plan.reserve(field.characters.size() + 1);
  for (const char32_t character : field.characters) {
    if (character == U'\t') {
      plan.push_back({kTab, 0});
    } else if (!IsControlCharacter(character)) {
      plan.push_back({KeysymOfCharacter(character), 0});
    } else if (settings_.control == ControlCharacterAction::kTypeKey) {
      plan.push_back(controlStroke_);
    } else if (settings_.control == ControlCharacterAction::kRefuse) {
      NoteFailureCause(std::string("the field holds the control character ")
                           .append(DescribeCharacter(character))
                           .append(kNothingTyped)
                           .append(" (--key-control drop leaves such characters out, or names a key to type)"));
      return std::nullopt;
    }
  }
  if (settings_.lineEnd != LineEndKey::kNone) plan.push_back({settings_.lineEnd == LineEndKey::kTab ? kTab : kReturn, 0});
  return plan;
}

}  // namespace scanpipe::host
