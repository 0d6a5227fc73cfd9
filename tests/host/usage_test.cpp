// The usage screen and an error report as a user sees them: the real binary on a terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "tests/host/support/scanpipe_process.h"
#include "wedge/usage_screen.h"

namespace scanpipe::testing {
namespace {

std::string UsageScreen() {
  std::string screen;
  for (const std::string_view line : kUsageLines) (screen += line) += "\r\n";
  return screen;
}

struct UsageCase {
  std::vector<std::string> arguments;
  int status;
  bool cooked;  // the terminal adds CR to LF itself: the lines must not get two
};

TEST(UsageTest, ShowsTheFiveLinesOnTheTerminal) {
  const UsageCase cases[] = {
      {{}, 0, false}, {{"COM5,X"}, 2, false}, {{"   "}, 0, false}, {{"COM1", "LPT1"}, 2, false},
      {{}, 0, true},
  };
  for (const UsageCase& c : cases) {
    ScanpipeProcess run({.arguments = c.arguments, .cookedTerminal = c.cooked});
    EXPECT_EQ(run.WaitForExit(), c.status);
    EXPECT_EQ(run.terminal().received(), UsageScreen());
  }
}

TEST(UsageTest, StaysOnTheTerminalWhenStandardOutputIsRedirected) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("scanpipe-usage-" + std::to_string(::getpid()));
  {
    ScanpipeProcess run({.standardOutput = StandardOutput::kFile, .standardOutputFile = file});
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(run.terminal().received(), UsageScreen());
  }
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  std::filesystem::remove(file);

  ScanpipeProcess piped({.standardOutput = StandardOutput::kPipe});
  EXPECT_EQ(piped.WaitForExit(), 0);
  EXPECT_EQ(piped.terminal().received(), UsageScreen());
  EXPECT_EQ(piped.piped(), "");
}

TEST(UsageTest, WithoutAControllingTerminalTheScreenGoesToStandardError) {
  ScanpipeProcess run({.standardOutput = StandardOutput::kPipe, .controllingTerminal = false});
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(run.terminal().received(), UsageScreen()) << "standard error is the terminal";
  EXPECT_EQ(run.piped(), "");
}

TEST(UsageTest, APortWithoutADeviceIsReportedOnANewLine) {
  ScanpipeProcess run({.arguments = {"COM1"}});  // the harness maps COM1 to a missing path
  EXPECT_EQ(run.WaitForExit(), 68);
  // Standard error is the same terminal: the cause follows the report.
  EXPECT_EQ(run.terminal().received(),
            "\r\nError 68 at pgm-ctr: 218\r\n"
            "scanpipe: COM1 is /nonexistent/scanpipe-test/no-device: No such file or directory\n");
}

}  // namespace
}  // namespace scanpipe::testing
