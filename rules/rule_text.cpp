#include "rules/rule_text.h"

#include <cctype>

namespace scanpipe::rules {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The escape at text[at] (a backslash): its byte, and how many characters it took; nothing
// when it is not one of --send's.
std::optional<std::pair<char, std::size_t>> SendEscape(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return std::nullopt;
  switch (text[at + 1]) {
    case 'r': return std::pair('\r', std::size_t{2});
    case 'n': return std::pair('\n', std::size_t{2});
    case 't': return std::pair('\t', std::size_t{2});
    case '\\': return std::pair('\\', std::size_t{2});
    case 'x': {
      if (at + 3 >= text.size()) return std::nullopt;
      const int high = HexValue(text[at + 2]);
      const int low = HexValue(text[at + 3]);
      if (high < 0 || low < 0) return std::nullopt;
      return std::pair(static_cast<char>(high << 4 | low), std::size_t{4});
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> UnescapedRuleText(std::string_view text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\') {
      bytes += text[at++];
      continue;
    }
    const auto escape = SendEscape(text, at);
    if (!escape) return std::nullopt;
    bytes += escape->first;
    at += escape->second;
  }
  return bytes;
}

std::optional<Replacement> ReadReplacement(std::string_view text) {
  Replacement replacement;
  auto literal = [&replacement]() -> std::string& {
    if (replacement.pieces.empty() || replacement.pieces.back().group >= 0) replacement.pieces.emplace_back();
    return replacement.pieces.back().bytes;
  };
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\') {
      literal() += text[at++];
      continue;
    }
    if (at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
      const int group = text[at + 1] - '0';
      replacement.pieces.push_back({{}, group});
      replacement.highestGroup = std::max(replacement.highestGroup, group);
      at += 2;
      continue;
    }
    const auto escape = SendEscape(text, at);
    if (!escape) return std::nullopt;
    literal() += escape->first;
    at += escape->second;
  }
  return replacement;
}

std::optional<std::pair<std::string, std::string>> SplitReplaceOption(std::string_view value) {
  std::string pattern;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] == '\\' && at + 1 < value.size()) {
      if (value[at + 1] == '=') {
        pattern += '=';
      } else {
        pattern.append(value.substr(at, 2));
      }
      ++at;
      continue;
    }
    if (value[at] == '=') return std::pair(pattern, std::string(value.substr(at + 1)));
    pattern += value[at];
  }
  return std::nullopt;
}

}  // namespace scanpipe::rules
