#include "platform/host/keys/keyboard_layout_name.h"

#include <algorithm>

#include "platform/host/process/first_line.h"

namespace scanpipe::host {

namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// True for empty text, which suits a variant; callers test the layout for emptiness themselves.
bool IsName(std::string_view text) {
  for (const char c : text) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

// The '\r' covers files with Windows line ends, since getline removes only the '\n'.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A shell assignment's value, its quotes taken off.
std::string_view Unquoted(std::string_view value) {
  value = Trimmed(value);
  // At least two characters are needed, or a lone quote would count as both its own opening and
  // closing one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// XKBLAYOUT="us,ru" names one layout per group; the keys are looked up in the first.
std::string_view FirstOfList(std::string_view list) { return Trimmed(list.substr(0, list.find(','))); }

}  // namespace

std::string KeyboardLayoutName::Text() const {
  if (variant.empty()) return layout;
  return std::string(layout).append(":").append(variant);
}

std::optional<KeyboardLayoutName> ParseKeyboardLayoutName(std::string_view text) {
  const auto colon = text.find(':');
  const std::string_view layout = text.substr(0, colon);
  // Only the first colon splits: "a:b:c" gives the variant "b:c", which the name check then
  // refuses for its colon.
  const std::string_view variant = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (layout.empty() || !IsName(layout) || !IsName(variant)) return std::nullopt;
  // "ch:" is refused rather than read as "ch".
  if (colon != std::string_view::npos && variant.empty()) return std::nullopt;
  return KeyboardLayoutName{std::string(layout), std::string(variant)};
}

KeyboardLayoutName SystemKeyboardLayout(const char* settingsFile) {
  std::string layouts;
  std::string variants;
  const std::string settings = TextOf(settingsFile);
  for (std::size_t at = 0; at < settings.size();) {
    const std::size_t end = std::min(settings.find('\n', at), settings.size());
    const std::string_view row = Trimmed(std::string_view(settings).substr(at, end - at));
    at = end + 1;
    const auto equals = row.find('=');
    if (row.empty() || row.front() == '#' || equals == std::string_view::npos) continue;
    const std::string_view name = Trimmed(row.substr(0, equals));
    if (name == "XKBLAYOUT") layouts = Unquoted(row.substr(equals + 1));
    if (name == "XKBVARIANT") variants = Unquoted(row.substr(equals + 1));
  }
  KeyboardLayoutName found{std::string(FirstOfList(layouts)), std::string(FirstOfList(variants))};
  // A file that names something other than a layout is as good as none.
  if (found.layout.empty() || !IsName(found.layout) || !IsName(found.variant)) return {"us", ""};
  return found;
}

}  // namespace scanpipe::host
