#include "rules/field_rules.h"

#include <cctype>
#include <cstdlib>

#include "core/round_up.h"
#include "core/text.h"

namespace scanpipe::rules {

namespace {

// A day is far beyond any scanner's repeat; a longer window is no window at all.
constexpr double kLongestWindow = 86'400.0;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Digits with an optional fraction, above 0 and up to a day; nothing otherwise.
std::optional<std::chrono::milliseconds> WindowOf(std::string_view value) {
  const std::size_t point = value.find('.');
  const std::string_view whole = value.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view("0") : value.substr(point + 1);
  if (!(whole.empty() || AllDigits(whole)) || !(fraction.empty() || AllDigits(fraction)) ||
      (whole.empty() && fraction.empty())) {
    return std::nullopt;
  }
  const double seconds = std::strtod(std::string(value).c_str(), nullptr);
  if (!(seconds > 0.0) || seconds > kLongestWindow) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(RoundUp(seconds * 1000.0)));
}

std::string Quoted(std::string_view text) {
  // Appended in place: GCC 12's optimiser takes a concatenation of literals and a copy for an overlap.
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  return quoted;
}

std::string SecondsText(std::chrono::steady_clock::duration age) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(age).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

bool IsFieldRuleName(std::string_view name) {
  return name == "match" || name == "replace" || name == "prefix" || name == "suffix" || name == "dedupe" ||
         name == "gs1";
}

std::string FieldRuleProblem(const FieldRuleOption& option) {
  const std::variant<FieldRuleChain, std::string> chain = FieldRuleChain::Compile({option}, Gs1Format::kHuman);
  const std::string* problem = std::get_if<std::string>(&chain);
  return problem == nullptr ? std::string() : *problem;
}

std::variant<FieldRuleChain, std::string> FieldRuleChain::Compile(const std::vector<FieldRuleOption>& options,
                                                                   Gs1Format format, Clock clock) {
  FieldRuleChain chain(std::move(clock), format);
  for (const FieldRuleOption& option : options) {
    const std::string name = "--" + option.name;
    if (option.name == "match") {
      std::variant<ExtendedRegex, std::string> regex = ExtendedRegex::Compile(option.value);
      if (auto* problem = std::get_if<std::string>(&regex)) return name + " " + Quoted(option.value) + ": " + *problem;
      chain.rules_.emplace_back(Match{std::get<ExtendedRegex>(std::move(regex)), option.value});
    } else if (option.name == "replace") {
      const auto split = SplitReplaceOption(option.value);
      if (!split) return name + " wants REGEX=TEXT, not " + Quoted(option.value);
      std::variant<ExtendedRegex, std::string> regex = ExtendedRegex::Compile(split->first);
      if (auto* problem = std::get_if<std::string>(&regex)) return name + " " + Quoted(split->first) + ": " + *problem;
      std::optional<Replacement> replacement = ReadReplacement(split->second);
      if (!replacement) {
        return name + " " + Quoted(split->second) + ": TEXT takes \\0 to \\9, \\r, \\n, \\t, \\\\ or \\xHH after a backslash";
      }
      ExtendedRegex compiled = std::get<ExtendedRegex>(std::move(regex));
      if (replacement->highestGroup > static_cast<int>(compiled.groupCount())) {
        return name + " " + Quoted(option.value) + ": \\" + std::to_string(replacement->highestGroup) +
               " names a group the expression does not have";
      }
      chain.rules_.emplace_back(Replace{std::move(compiled), std::move(*replacement)});
    } else if (option.name == "prefix" || option.name == "suffix") {
      std::optional<std::string> bytes = UnescapedRuleText(option.value);
      if (!bytes || bytes->empty()) {
        return name + " wants the text to add, with \\r, \\n, \\t, \\\\ or \\xHH for a byte, not " + Quoted(option.value);
      }
      chain.rules_.emplace_back(Affix{std::move(*bytes), option.name == "prefix"});
    } else if (option.name == "dedupe") {
      const std::optional<std::chrono::milliseconds> window = WindowOf(option.value);
      if (!window) return name + " wants seconds above 0 and up to 86400, such as 1.5, not " + Quoted(option.value);
      chain.rules_.emplace_back(Dedupe{*window, option.value, chain.delivered_.size()});
      chain.delivered_.emplace_back();
    } else if (option.name == "gs1") {
      chain.rules_.emplace_back(Gs1{});
      chain.gs1_ = format;
    } else {
      return "no field rule " + name;
    }
  }
  return chain;
}

FieldOutcome FieldRuleChain::ApplyRule(const Rule& rule, std::string& field, std::chrono::steady_clock::time_point) {
  if (const auto* match = std::get_if<Match>(&rule)) {
    if (match->regex.Matches(field)) return {};
    return {FieldVerdict::kRefused, "it does not match --match " + Quoted(match->pattern)};
  }
  if (const auto* replace = std::get_if<Replace>(&rule)) {
    std::string result;
    RegexMatch found;
    std::size_t from = 0;
    while (from <= field.size() && replace->regex.Find(field, from, found)) {
      const auto [start, length] = found.groups[0];
      result.append(field, from, start - from);
      for (const Replacement::Piece& piece : replace->replacement.pieces) {
        if (piece.group < 0) {
          result += piece.bytes;
        } else if (const auto [at, size] = found.groups[static_cast<std::size_t>(piece.group)]; at != std::string::npos) {
          result.append(field, at, size);
        }
      }
      if (result.size() > kLongestText) break;
      // An empty match takes the byte after it along, so that the next search moves on.
      if (length == 0 && start < field.size()) result += field[start];
      from = start + (length == 0 ? 1 : length);
    }
    if (from < field.size()) result.append(field, from);
    if (result.size() > kLongestText) {
      return {FieldVerdict::kRefused, "--replace makes it longer than " + std::to_string(kLongestText) + " bytes"};
    }
    field = std::move(result);
    return {};
  }
  if (const auto* affix = std::get_if<Affix>(&rule)) {
    field = affix->before ? affix->bytes + field : field + affix->bytes;
    return {};
  }
  Gs1Reading reading = ReadGs1ElementString(field);
  if (!reading.problem.empty()) return {FieldVerdict::kRefused, "it is no GS1 element string: it " + reading.problem};
  switch (format_) {
    case Gs1Format::kHuman: field = HumanText(reading.elements); break;
    case Gs1Format::kBracketedRaw: break;
    case Gs1Format::kDigitalLink: {
      std::optional<std::string> link = DigitalLinkText(reading.elements);
      if (!link) return {FieldVerdict::kRefused, "its GS1 elements make no GS1 Digital Link (no primary key, or an element a link cannot carry)"};
      field = std::move(*link);
      break;
    }
  }
  return {};
}

FieldOutcome FieldRuleChain::Apply(std::string& field) {
  const std::chrono::steady_clock::time_point now = clock_();
  // The texts each --dedupe saw, remembered only once the field is delivered.
  std::vector<std::pair<std::size_t, std::string>> seen;
  for (const Rule& rule : rules_) {
    if (const auto* dedupe = std::get_if<Dedupe>(&rule)) {
      auto& delivered = delivered_[dedupe->index];
      std::erase_if(delivered, [&](const auto& entry) { return now - entry.second >= dedupe->window; });
      if (const auto last = delivered.find(field); last != delivered.end()) {
        return {FieldVerdict::kDropped,
                "the same was delivered " + SecondsText(now - last->second) + " ago (--dedupe " + dedupe->seconds + ")"};
      }
      seen.emplace_back(dedupe->index, field);
      continue;
    }
    if (FieldOutcome outcome = ApplyRule(rule, field, now); outcome.verdict != FieldVerdict::kDelivered) return outcome;
  }
  if (field.size() > kLongestText) {
    return {FieldVerdict::kRefused, "the rules make it longer than " + std::to_string(kLongestText) + " bytes"};
  }
  for (auto& [index, text] : seen) delivered_[index][std::move(text)] = now;
  return {};
}

}  // namespace scanpipe::rules
