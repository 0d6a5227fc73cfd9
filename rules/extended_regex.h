#pragma once
// A POSIX extended regular expression (regcomp with REG_EXTENDED, the C library's own: no
// dependency, and the syntax of grep -E and sed -E that a site's scripts already use). Bytes
// are matched as bytes, a NUL among them too.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scanpipe::rules {

struct RegexMatch {
  // Each group's start and length in the text, group 0 the whole match; a group that took no
  // part has the start npos.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
};

class ExtendedRegex {
 public:
  // The expression, or the C library's words for what is wrong with it.
  static std::variant<ExtendedRegex, std::string> Compile(const std::string& pattern);

  // The first match at or after `from`, with `from` not taken for the start of a line unless it
  // is the text's start; false when there is none.
  bool Find(std::string_view text, std::size_t from, RegexMatch& match) const;
  bool Matches(std::string_view text) const {
    RegexMatch match;
    return Find(text, 0, match);
  }
  std::size_t groupCount() const;

 private:
  struct Compiled;
  explicit ExtendedRegex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace scanpipe::rules
