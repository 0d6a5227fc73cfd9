#pragma once
// The texts a rule is given as a user writes them: --send's escapes (\r, \n, \t, \\, \xHH) for
// --prefix and --suffix, and with them \0 to \9 for the groups of a --replace match.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scanpipe::rules {

// The bytes, or nothing when an escape is not one of --send's.
std::optional<std::string> UnescapedRuleText(std::string_view text);

// A replacement: literal bytes and the groups to put between them.
struct Replacement {
  struct Piece {
    std::string bytes;
    int group = -1;  // -1: `bytes`; else the match's group of that number
  };
  std::vector<Piece> pieces;
  int highestGroup = -1;
};

std::optional<Replacement> ReadReplacement(std::string_view text);

// REGEX=TEXT split at the first "=" that no backslash escapes; "\=" in REGEX stands for "=".
// Nothing when there is no such "=".
std::optional<std::pair<std::string, std::string>> SplitReplaceOption(std::string_view value);

}  // namespace scanpipe::rules
