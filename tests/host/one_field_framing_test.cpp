// How the one-field run ends its field, whatever options shape the transfer: a LF inside the field
// is dropped and only CR ends it, as in a run without options; only -n and -w frame lines.

#include <gtest/gtest.h>

#include "tests/host/support/capture_fixture.h"

namespace scanpipe::testing {
namespace {

using OneFieldFramingTest = CaptureFixture;

TEST_F(OneFieldFramingTest, OnlyACaptureOrWholeLinesLetALineFeedEndTheField) {
  struct Case {
    std::vector<std::string> options;
    const char* written;
  };
  const Case cases[] = {
      {{}, "AB\r\n"},
      {{"-t", "5"}, "AB\r\n"},
      {{"-s", "9600"}, "AB\r\n"},
      {{"-f", "none"}, "AB\r\n"},
      {{"--lf"}, "AB\n"},
      {{"--send", "P\\r"}, "AB\r\n"},
      {{"-a"}, "AB\r\n"},
      {{"-r"}, "AB\r\n"},
      {{"-t", "5", "-s", "9600", "--lf"}, "AB\n"},
      {{"-n", "1"}, "A\r\n"},
      {{"-w"}, "A\r\n"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& option : c.options) name += option + " ";
    SCOPED_TRACE(name);
    Put("");
    std::vector<std::string> arguments = c.options;
    arguments.emplace_back("COM1,scan.txt");
    ScanpipeProcess run(RunWith(arguments));
    ASSERT_TRUE(Ready(run));
    device_.Write("A\nB\r");
    EXPECT_EQ(run.WaitForExit(), 0) << errors();
    EXPECT_EQ(File(), c.written);
  }
}

// A quoted field is whole at its closing quote: a one-field run with a time-out does not wait
// for a line end after it.
TEST_F(OneFieldFramingTest, AQuotedFieldEndsAtItsClosingQuote) {
  ScanpipeProcess run(RunWith({"-t", "1", "COM1,scan.txt"}));
  ASSERT_TRUE(Ready(run));
  device_.Write("\"A,\nB\"");
  EXPECT_EQ(run.WaitForExit(), 0) << errors();
  EXPECT_EQ(File(), "A,\nB\r\n");
}

}  // namespace
}  // namespace scanpipe::testing
