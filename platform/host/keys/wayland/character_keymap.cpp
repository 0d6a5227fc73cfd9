#include "platform/host/keys/wayland/character_keymap.h"

#include <algorithm>
#include <cstdio>

namespace scanpipe::host {

namespace {

constexpr xkb_keysym_t kUnicodeKeysyms = 0x0100'0000;
constexpr std::uint32_t kFirstXkbCode = 9;

}  // namespace

xkb_keysym_t KeysymOfCharacter(char32_t character) {
  const bool latin1 = (character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF);
  return latin1 ? static_cast<xkb_keysym_t>(character) : kUnicodeKeysyms | static_cast<xkb_keysym_t>(character);
}

CharacterKeymap::CharacterKeymap(std::vector<xkb_keysym_t> always) : always_(std::move(always)), keys_(always_) {}

bool CharacterKeymap::Holds(xkb_keysym_t keysym) const {
  return std::find(keys_.begin(), keys_.end(), keysym) != keys_.end();
}

CharacterKeymap::Change CharacterKeymap::Take(const std::vector<xkb_keysym_t>& needed) {
  std::vector<xkb_keysym_t> missing;
  for (const xkb_keysym_t keysym : needed) {
    if (!Holds(keysym) && std::find(missing.begin(), missing.end(), keysym) == missing.end()) missing.push_back(keysym);
  }
  if (missing.empty()) return Change::kNone;
  if (keys_.size() + missing.size() <= kMostKeys) {
    keys_.insert(keys_.end(), missing.begin(), missing.end());
    return Change::kChanged;
  }
  std::vector<xkb_keysym_t> fresh = always_;
  for (const xkb_keysym_t keysym : needed) {
    if (std::find(fresh.begin(), fresh.end(), keysym) == fresh.end()) fresh.push_back(keysym);
  }
  if (fresh.size() > kMostKeys) return Change::kTooMany;
  keys_ = std::move(fresh);
  return Change::kChanged;
}

std::optional<std::uint32_t> CharacterKeymap::KeyOf(xkb_keysym_t keysym) const {
  const auto found = std::find(keys_.begin(), keys_.end(), keysym);
  if (found == keys_.end()) return std::nullopt;
  return static_cast<std::uint32_t>(found - keys_.begin()) + kFirstXkbCode - xkb::kEvdevOffset;
}

// Keysyms are written as numbers: a name would need the compositor's keysym table to agree
// with ours. The one type and the empty compatibility section keep it free of any include.
std::string CharacterKeymap::Text() const {
  std::string codes;
  std::string symbols;
  char line[96];
  for (std::size_t index = 0; index < keys_.size(); ++index) {
    const auto code = static_cast<unsigned>(index + kFirstXkbCode);
    std::snprintf(line, sizeof line, "    <K%u> = %u;\n", code, code);
    codes += line;
    std::snprintf(line, sizeof line, "    key <K%u> { [ 0x%x ] };\n", code, static_cast<unsigned>(keys_[index]));
    symbols += line;
  }
  return std::string("xkb_keymap {\n")
      .append("  xkb_keycodes \"scanpipe\" {\n    minimum = 8;\n    maximum = 255;\n")
      .append(codes)
      .append("  };\n")
      .append("  xkb_types \"scanpipe\" {\n    type \"ONE_LEVEL\" {\n      modifiers = none;\n"
              "      level_name[Level1] = \"Any\";\n    };\n  };\n")
      .append("  xkb_compatibility \"scanpipe\" {\n  };\n")
      .append("  xkb_symbols \"scanpipe\" {\n")
      .append(symbols)
      .append("  };\n};\n");
}

}  // namespace scanpipe::host
