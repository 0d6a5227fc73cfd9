#include "rules/extended_regex.h"

#include <regex.h>

namespace scanpipe::rules {

struct ExtendedRegex::Compiled {
  regex_t regex{};
  bool made = false;  // a regcomp that fails keeps nothing to free
  ~Compiled() {
    if (made) ::regfree(&regex);
  }
};

std::variant<ExtendedRegex, std::string> ExtendedRegex::Compile(const std::string& pattern) {
  auto compiled = std::make_shared<Compiled>();
  if (const int error = ::regcomp(&compiled->regex, pattern.c_str(), REG_EXTENDED); error != 0) {
    char words[256];
    ::regerror(error, &compiled->regex, words, sizeof words);
    return std::string(words);
  }
  compiled->made = true;
  return ExtendedRegex(std::move(compiled));
}

std::size_t ExtendedRegex::groupCount() const { return compiled_->regex.re_nsub; }

bool ExtendedRegex::Find(std::string_view text, std::size_t from, RegexMatch& match) const {
  std::vector<regmatch_t> groups(compiled_->regex.re_nsub + 1);
  // REG_STARTEND: the text's own length bounds it, so a NUL byte in a field is matched as a byte.
  groups[0].rm_so = static_cast<regoff_t>(from);
  groups[0].rm_eo = static_cast<regoff_t>(text.size());
  const int flags = REG_STARTEND | (from > 0 ? REG_NOTBOL : 0);
  const char* bytes = text.empty() ? "" : text.data();
  if (::regexec(&compiled_->regex, bytes, groups.size(), groups.data(), flags) != 0) return false;
  match.groups.clear();
  for (const regmatch_t& group : groups) {
    if (group.rm_so < 0) {
      match.groups.emplace_back(std::string_view::npos, 0);
    } else {
      match.groups.emplace_back(static_cast<std::size_t>(group.rm_so), static_cast<std::size_t>(group.rm_eo - group.rm_so));
    }
  }
  return true;
}

}  // namespace scanpipe::rules
