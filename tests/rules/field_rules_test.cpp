// The field rules on their own: each rule's field -> result, the order they are given in, the
// window of --dedupe on a clock the test moves, and every bad rule text refused with its words.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "rules/field_rule_run.h"
#include "rules/field_rules.h"

namespace scanpipe::rules {
namespace {

using namespace std::chrono_literals;

FieldRuleChain Chain(const std::vector<FieldRuleOption>& options, Gs1Format format = Gs1Format::kHuman,
                     FieldRuleChain::Clock clock = std::chrono::steady_clock::now) {
  auto chain = FieldRuleChain::Compile(options, format, std::move(clock));
  if (auto* problem = std::get_if<std::string>(&chain)) ADD_FAILURE() << *problem;
  return std::get<FieldRuleChain>(std::move(chain));
}

// Rules, field -> the field delivered, or nothing when it is refused.
struct Case {
  const char* what;
  std::vector<FieldRuleOption> rules;
  std::string field;
  std::optional<std::string> delivered;
};

TEST(FieldRulesTest, EachRuleTurnsAFieldIntoWhatItDelivers) {
  const Case cases[] = {
      {"a match", {{"match", "^[0-9]{13}$"}}, "4006381333931", "4006381333931"},
      {"no match", {{"match", "^[0-9]{13}$"}}, "400638133393", std::nullopt},
      {"a match anywhere unless anchored", {{"match", "kg"}}, "ST,GS,  1.250kg", "ST,GS,  1.250kg"},
      {"bytes past a NUL are matched", {{"match", "B$"}}, std::string("A\0B", 3), std::string("A\0B", 3)},
      {"a prefix stripped", {{"replace", "^]E0="}}, "]E04006381333931", "4006381333931"},
      {"every match replaced", {{"replace", "-="}}, "12-34-56", "123456"},
      {"^ only at the field's start", {{"replace", "^x=y"}}, "xxx", "yxx"},
      {"groups", {{"replace", "^(..)(..)$=\\2\\1"}}, "ABCD", "CDAB"},
      {"the whole match and escapes", {{"replace", "[0-9]+=<\\0>\\t\\x41"}}, "a12b", "a<12>\tAb"},
      {"a group that took no part", {{"replace", "(x)?b=[\\1]"}}, "ab", "a[]"},
      {"an empty match moves on", {{"replace", "x*=-"}}, "ab", "-a-b-"},
      {"an = in the expression escaped", {{"replace", "a\\=b=c"}}, "xa=by", "xcy"},
      {"an = in the text", {{"replace", "k=key=value"}}, "k", "key=value"},
      {"prefix and suffix with escapes", {{"prefix", "\\x02"}, {"suffix", "\\r\\n"}}, "42", "\x02" "42\r\n"},
      {"in the order given", {{"prefix", "A"}, {"match", "^A1"}}, "1", "A1"},
      {"in the order given, the other way", {{"match", "^A1"}, {"prefix", "A"}}, "1", std::nullopt},
      {"gs1 then a suffix", {{"gs1", ""}, {"suffix", "!"}}, "0109506000134352", "(01)09506000134352!"},
      {"not gs1", {{"gs1", ""}}, "0109506000134353", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FieldRuleChain chain = Chain(c.rules);
    std::string field = c.field;
    const FieldOutcome outcome = chain.Apply(field);
    if (c.delivered) {
      EXPECT_EQ(outcome.verdict, FieldVerdict::kDelivered) << outcome.reason;
      EXPECT_EQ(field, *c.delivered);
    } else {
      EXPECT_EQ(outcome.verdict, FieldVerdict::kRefused);
    }
  }
}

TEST(FieldRulesTest, Gs1DeliversTheFormatAsked) {
  const std::string field = "]C1010950600013435217201225\x1d" "10ABC123";
  const struct {
    Gs1Format format;
    std::string delivered;
  } cases[] = {{Gs1Format::kHuman, "(01)09506000134352(17)201225(10)ABC123"},
               {Gs1Format::kBracketedRaw, field},
               {Gs1Format::kDigitalLink, "https://id.gs1.org/01/09506000134352/10/ABC123?17=201225"}};
  for (const auto& c : cases) {
    FieldRuleChain chain = Chain({{"gs1", ""}}, c.format);
    std::string text = field;
    EXPECT_EQ(chain.Apply(text).verdict, FieldVerdict::kDelivered);
    EXPECT_EQ(text, c.delivered);
    EXPECT_EQ(chain.gs1Format(), c.format);
  }
  // Elements a link cannot carry are refused for that format alone.
  std::string noKey = "17201225";
  EXPECT_EQ(Chain({{"gs1", ""}}, Gs1Format::kDigitalLink).Apply(noKey).verdict, FieldVerdict::kRefused);
  EXPECT_EQ(Chain({{"match", "."}}).gs1Format(), std::nullopt);
}

TEST(FieldRulesTest, AFieldGrownPastTheLongestTextIsRefusedNotCut) {
  FieldRuleChain chain = Chain({{"replace", "x=\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0"}});
  std::string field(4000, 'x');
  EXPECT_EQ(chain.Apply(field).verdict, FieldVerdict::kRefused);
  EXPECT_EQ(field, std::string(4000, 'x'));
  std::string longest(kLongestText, 'y');
  EXPECT_EQ(Chain({{"suffix", "z"}}).Apply(longest).verdict, FieldVerdict::kRefused);
}

TEST(FieldRulesTest, DedupeDropsARepeatOfADeliveredFieldWithinItsWindowOnly) {
  auto now = std::chrono::steady_clock::time_point(100s);
  // The window counts from the last delivery; a refused field is not one.
  FieldRuleChain chain = Chain({{"dedupe", "2"}, {"match", "^[0-9]"}}, Gs1Format::kHuman, [&now] { return now; });
  const struct {
    std::chrono::milliseconds at;
    std::string field;
    FieldVerdict verdict;
  } steps[] = {
      {0ms, "1.250", FieldVerdict::kDelivered},  {500ms, "1.250", FieldVerdict::kDropped},
      {600ms, "1.300", FieldVerdict::kDelivered}, {1999ms, "1.250", FieldVerdict::kDropped},
      {2000ms, "1.250", FieldVerdict::kDelivered}, {2100ms, "x", FieldVerdict::kRefused},
      {2200ms, "x", FieldVerdict::kRefused},      {2300ms, "1.300", FieldVerdict::kDropped},       {2600ms, "1.300", FieldVerdict::kDelivered},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.field + " at " + std::to_string(step.at.count()));
    now = std::chrono::steady_clock::time_point(100s) + step.at;
    std::string field = step.field;
    const FieldOutcome outcome = chain.Apply(field);
    EXPECT_EQ(outcome.verdict, step.verdict) << outcome.reason;
    if (step.verdict == FieldVerdict::kDropped) {
      EXPECT_NE(outcome.reason.find("(--dedupe 2)"), std::string::npos);
    }
  }
}

TEST(FieldRulesTest, DedupeComparesTheFieldAsTheRulesBeforeItLeftIt) {
  auto now = std::chrono::steady_clock::time_point(0s);
  FieldRuleChain chain = Chain({{"replace", "^ +="}, {"dedupe", "5"}}, Gs1Format::kHuman, [&now] { return now; });
  std::string first = "  7";
  std::string second = "7";
  EXPECT_EQ(chain.Apply(first).verdict, FieldVerdict::kDelivered);
  EXPECT_EQ(chain.Apply(second).verdict, FieldVerdict::kDropped);
}

TEST(FieldRulesTest, ABadRuleTextIsRefusedWithItsWords) {
  const struct {
    FieldRuleOption rule;
    std::string words;
  } cases[] = {
      {{"match", "(unclosed"}, "--match \"(unclosed\": "},
      {{"match", "a{2,1}"}, "--match \"a{2,1}\": "},
      {{"replace", "noequals"}, "--replace wants REGEX=TEXT"},
      {{"replace", "a\\=b"}, "--replace wants REGEX=TEXT"},
      {{"replace", "[=x"}, "--replace \"[\": "},
      {{"replace", "(a)=\\2"}, "\\2 names a group the expression does not have"},
      {{"replace", "a=\\q"}, "TEXT takes \\0 to \\9"},
      {{"replace", "a=\\x4"}, "TEXT takes \\0 to \\9"},
      {{"prefix", ""}, "--prefix wants the text to add"},
      {{"suffix", "\\"}, "--suffix wants the text to add"},
      {{"dedupe", "0"}, "--dedupe wants seconds above 0"},
      {{"dedupe", "-1"}, "--dedupe wants seconds above 0"},
      {{"dedupe", "86401"}, "--dedupe wants seconds above 0"},
      {{"dedupe", "1e3"}, "--dedupe wants seconds above 0"},
      {{"dedupe", "."}, "--dedupe wants seconds above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.name + " " + c.rule.value);
    const std::string problem = FieldRuleProblem(c.rule);
    EXPECT_NE(problem.find(c.words), std::string::npos) << problem;
  }
  // The C library's own words for what is wrong.
  EXPECT_NE(FieldRuleProblem({"match", "(unclosed"}).find("Unmatched ( "), std::string::npos);
  for (const FieldRuleOption& good : std::vector<FieldRuleOption>{{"dedupe", "0.5"}, {"dedupe", "86400"}, {"gs1", ""}, {"replace", "a="}}) {
    EXPECT_EQ(FieldRuleProblem(good), "") << good.name << " " << good.value;
  }
}

TEST(FieldRuleRunTest, ARefusedOrDroppedFieldIsNamedEscapedAndOnlyARefusalCounts) {
  auto now = std::chrono::steady_clock::time_point(0s);
  std::vector<std::string> lines;
  FieldRuleRun run(Chain({{"dedupe", "1"}, {"match", "^[^x]"}}, Gs1Format::kHuman, [&now] { return now; }),
                   [&lines](std::string_view line) { lines.emplace_back(line); });
  Text field = TextOf("x\x1b]0;t\a\x9b\x82");
  EXPECT_FALSE(run.Apply(field));
  Text good = TextOf("ok");
  EXPECT_TRUE(run.Apply(good));
  EXPECT_FALSE(run.Apply(good));
  EXPECT_EQ(run.refused(), 1U);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "scanpipe: field \"x\\x1b]0;t\\x07\\x9b\\x82\" refused: it does not match --match \"^[^x]\"\n");
  EXPECT_EQ(lines[1], "scanpipe: field \"ok\" dropped: the same was delivered 0.0 s ago (--dedupe 1)\n");
}

}  // namespace
}  // namespace scanpipe::rules
