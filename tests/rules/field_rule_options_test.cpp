// Where the field rules may be given: a capture, the device form, a run that publishes; and the
// order the command line gives them in is the order they are kept in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_options.h"

namespace scanpipe::app {
namespace {

TEST(FieldRuleOptionsTest, RulesAreKeptInTheirOrderWhereverTheRunIsNotTheDosProgramsOneField) {
  const struct {
    std::vector<std::string> words;
    bool refused;
  } cases[] = {
      {{"--gs1", "--match", "x", "-n", "1", "COM1,SCAN.TXT"}, false},
      {{"--gs1", "/dev/ttyUSB0", "SCAN.TXT"}, false},
      {{"--gs1", "--publish", "mqtt://127.0.0.1/t", "COM1,SCAN.TXT"}, false},
      {{"--gs1", "-t", "5", "COM1,SCAN.TXT"}, false},
      {{"--gs1", "COM1,SCAN.TXT"}, true},
      {{"--dedupe", "1", "COM1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front() + " ... " + c.words.back());
    const ParsedOptions parsed = ParseCommandOptions(c.words);
    EXPECT_EQ(!parsed.error.empty(), c.refused) << parsed.error;
  }
  const ParsedOptions parsed =
      ParseCommandOptions({"--suffix", "a", "--gs1", "--prefix", "b", "--gs1-format=digital-link", "-n", "0", "COM1"});
  ASSERT_EQ(parsed.error, "");
  std::vector<std::string> names;
  for (const rules::FieldRuleOption& rule : parsed.options.fieldRules) names.push_back(rule.name + "=" + rule.value);
  EXPECT_EQ(names, (std::vector<std::string>{"suffix=a", "gs1=", "prefix=b"}));
  EXPECT_EQ(parsed.options.gs1Format, rules::Gs1Format::kDigitalLink);
}

}  // namespace
}  // namespace scanpipe::app
