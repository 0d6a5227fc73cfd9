// The option table at its edges: the largest values it states are taken, the first past them
// refused; every option that shapes the transfer does so alone; an option's value may be the last
// word; a lone "-" is a word of the command.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command_options.h"

namespace scanpipe::app {
namespace {

TEST(OptionEdgesTest, ValuesUpToTheStatedLimitsAreTakenAndThoseBeyondRefused) {
  struct Case {
    std::vector<std::string> words;
    std::optional<double> timeout;          // when taken
    std::optional<std::uint32_t> count;     // when taken
    bool refused;
  };
  const Case cases[] = {
      {{"-t", "86400", "COM1"}, 86400.0, {}, false},
      {{"-t", "86400.0", "COM1"}, 86400.0, {}, false},
      {{"-t", "5.", "COM1"}, 5.0, {}, false},
      {{"-t", ".5", "COM1"}, 0.5, {}, false},
      {{"--timeout", "0.001", "COM1"}, 0.001, {}, false},
      {{"-t", "86400.001", "COM1"}, {}, {}, true},
      {{"-t", ".", "COM1"}, {}, {}, true},
      {{"-t", "5..", "COM1"}, {}, {}, true},
      {{"-n", "4294967295", "COM1"}, {}, 4294967295u, false},
      {{"-n", "0", "COM1"}, {}, 0u, false},
      {{"-n", "0004294967295", "COM1"}, {}, {}, true},  // past ten digits
      {{"-n", "4294967296", "COM1"}, {}, {}, true},
      {{"-n", "99999999999", "COM1"}, {}, {}, true},
      // A long option's value as the last word: nothing follows, and that is the command's concern.
      {{"--count", "3"}, {}, 3u, false},
      {{"--timeout", "2"}, 2.0, {}, false},
      {{"-n", "3"}, {}, 3u, false},
      {{"-t", "2"}, 2.0, {}, false},
      {{"--timeout"}, {}, {}, true},
      {{"-t"}, {}, {}, true},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& word : c.words) words += word + " ";
    SCOPED_TRACE(words);
    const ParsedOptions parsed = ParseCommandOptions(c.words);
    EXPECT_EQ(!parsed.error.empty(), c.refused) << parsed.error;
    if (c.refused) continue;
    EXPECT_EQ(parsed.options.timeoutSeconds, c.timeout);
    EXPECT_EQ(parsed.options.count, c.count);
  }
}

TEST(OptionEdgesTest, EachOptionThatShapesTheTransferRunsTheCaptureAlone) {
  const std::vector<std::vector<std::string>> shaping = {
      {"-s", "4800,e,7,1"}, {"-t", "1"}, {"-n", "1"}, {"-n", "0"}, {"-a"}, {"-w"}, {"--lf"},
  };
  for (std::vector<std::string> words : shaping) {
    SCOPED_TRACE(words.front());
    words.push_back("COM1,SCAN.TXT");
    const ParsedOptions parsed = ParseCommandOptions(words);
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.ShapesTransfer());
    EXPECT_EQ(parsed.options.commandWords, std::vector<std::string>{"COM1,SCAN.TXT"});
  }
  for (const std::vector<std::string>& words : {std::vector<std::string>{"COM1,SCAN.TXT"},
                                                std::vector<std::string>{"-p", "COM1=/dev/x", "COM1"},
                                                std::vector<std::string>{"-l"}}) {
    EXPECT_FALSE(ParseCommandOptions(words).options.ShapesTransfer()) << words.front();
  }
}

// What other serial programs' users type: -b and --baud for the speed, ser2net's 9600n81 for -s,
// and a form for --timestamp; each refused with one line when it is none of them.
TEST(OptionEdgesTest, PeersSpellingsOfSpeedLineAndTimestamp) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> settings;
    std::optional<TimestampForm> timestamp;
    bool refused;
  };
  const Case cases[] = {
      {{"-b", "19200"}, "19200", {}, false},
      {{"--baud=4800"}, "4800", {}, false},
      {{"-b", "9600,e"}, {}, {}, true},
      {{"-b", "fast"}, {}, {}, true},
      {{"-s", "9600n81"}, "9600,n,8,1", {}, false},
      {{"-s", "9600E71"}, "9600,e,7,1", {}, false},
      {{"-s", "115200o82"}, "115200,o,8,2", {}, false},
      {{"-s", "9600n91"}, {}, {}, true},
      {{"-s", "9600n41"}, {}, {}, true},  // refused by the option text's own check, naming the part
      {{"-s", "9600x81"}, {}, {}, true},
      {{"--timestamp"}, {}, TimestampForm::kLocal, false},
      {{"--timestamp=local"}, {}, TimestampForm::kLocal, false},
      {{"--timestamp=utc"}, {}, TimestampForm::kUtc, false},
      {{"--timestamp=epoch"}, {}, TimestampForm::kEpoch, false},
      {{"--timestamp=delta"}, {}, TimestampForm::kDelta, false},
      {{"--timestamp=gmt"}, {}, {}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    SCOPED_TRACE(words.front());
    words.push_back("COM1");
    const ParsedOptions parsed = ParseCommandOptions(words);
    EXPECT_EQ(!parsed.error.empty(), c.refused) << parsed.error;
    if (c.refused) continue;
    EXPECT_EQ(parsed.options.settings, c.settings);
    EXPECT_EQ(parsed.options.timestamp, c.timestamp.has_value());
    EXPECT_EQ(parsed.options.timestampForm, c.timestamp.value_or(TimestampForm::kLocal));
  }
}

TEST(OptionEdgesTest, ALoneDashIsAWordOfTheCommand) {
  const ParsedOptions parsed = ParseCommandOptions({"-a", "-", "COM1"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.commandWords, (std::vector<std::string>{"-", "COM1"}));
}

}  // namespace
}  // namespace scanpipe::app
