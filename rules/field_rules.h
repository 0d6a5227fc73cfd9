#pragma once
// The field rules room: what is done to each field between the device and every destination,
// key and broker (--match, --replace, --prefix, --suffix, --dedupe, --gs1), in the order given.
// It sits above the program, which reaches it through wedge/field_rules.h; regular expressions
// are POSIX extended ones (the C library's regcomp), so the run time never sees them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rules/extended_regex.h"
#include "rules/gs1_formats.h"
#include "rules/rule_text.h"

namespace scanpipe::rules {

// One rule as the command line gave it: its option's long name and its value.
struct FieldRuleOption {
  std::string name;  // match, replace, prefix, suffix, dedupe, gs1
  std::string value;
};

// Why the option's value is no rule, as a line for the user ("--match: ..."); empty when it is.
std::string FieldRuleProblem(const FieldRuleOption& option);
bool IsFieldRuleName(std::string_view name);

enum class FieldVerdict : std::uint8_t {
  kDelivered,
  kRefused,  // by --match or --gs1, or grown too long: the field is not what was asked for
  kDropped,  // by --dedupe: a repeat of one just delivered
};

struct FieldOutcome {
  FieldVerdict verdict = FieldVerdict::kDelivered;
  std::string reason;  // for the line that says so
};

class FieldRuleChain {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The rules, or the first one's problem. `clock` times --dedupe's window.
  static std::variant<FieldRuleChain, std::string> Compile(const std::vector<FieldRuleOption>& options,
                                                            Gs1Format format, Clock clock = std::chrono::steady_clock::now);

  // Each rule in turn on `field`, until one refuses or drops it.
  FieldOutcome Apply(std::string& field);
  // The format of --gs1's fields when there is that rule.
  std::optional<Gs1Format> gs1Format() const { return gs1_; }

 private:
  struct Match {
    ExtendedRegex regex;
    std::string pattern;
  };
  struct Replace {
    ExtendedRegex regex;
    Replacement replacement;
  };
  struct Affix {
    std::string bytes;
    bool before;
  };
  struct Dedupe {
    std::chrono::milliseconds window;
    std::string seconds;  // as given, for the line
    std::size_t index;    // its map in delivered_
  };
  struct Gs1 {};
  using Rule = std::variant<Match, Replace, Affix, Dedupe, Gs1>;

  FieldRuleChain(Clock clock, Gs1Format format) : clock_(std::move(clock)), format_(format) {}
  FieldOutcome ApplyRule(const Rule& rule, std::string& field, std::chrono::steady_clock::time_point now);

  Clock clock_;
  Gs1Format format_;
  std::optional<Gs1Format> gs1_;
  std::vector<Rule> rules_;
  // When each field a --dedupe rule saw was last delivered, by the text it saw; kept for the
  // run, so a reconnect keeps the window and a restart does not.
  std::vector<std::map<std::string, std::chrono::steady_clock::time_point>> delivered_;
};

}  // namespace scanpipe::rules
