// The screen destination as a user sees it: the real binary on a terminal, a pseudo-terminal as
// the serial device behind COM1.

#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <thread>

#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

// Once the line shows the run's 9600 baud, what the device sends is read, not drained as stale.
bool WaitUntilLineProgrammed(const PseudoTerminal& device) {
  const auto deadline = std::chrono::steady_clock::now() + kPromptly;
  while (std::chrono::steady_clock::now() < deadline) {
    termios settings{};
    if (::tcgetattr(device.slave(), &settings) == 0 && cfgetospeed(&settings) == B9600) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct ScreenCase {
  const char* name;
  std::string command;
  std::string sent;
  std::string screen;
  bool snowCheck = false;  // CGASNOWCHK=Y: every store waits for the retrace
};

TEST(ScreenTest, TheFieldAppearsOnTheTerminalAsTheScreenShowsIt) {
  const std::string row(80, 'x');
  const ScreenCase cases[] = {
      {"the default destination", "COM1", "1234\r", "1234\r\n"},
      {"control bytes as glyphs", "COM1,SCR", "\"A\rB,C\"", "A♪B,C\r\n"},
      {"a field longer than a row wraps", "COM1,SCR", row + "yyy\r", row + "\r\nyyy\r\n"},
      {"a field of a whole row leaves a blank row", "COM1,SCR", row + "\r", row + "\r\n\r\n"},
      {"a snow-safe store goes through", "COM1,SCR", "1234\r", "1234\r\n", true},
  };
  for (const ScreenCase& c : cases) {
    PseudoTerminal device;
    ScanpipeRun arguments{.arguments = {c.command}, .environment = {{"SCANPIPE_COM1", device.slaveName()}}};
    if (c.snowCheck) arguments.environment["CGASNOWCHK"] = "Y";
    ScanpipeProcess run(arguments);
    ASSERT_TRUE(WaitUntilLineProgrammed(device)) << c.name;
    device.Write(c.sent);
    EXPECT_EQ(run.WaitForExit(), 0) << c.name;
    EXPECT_EQ(run.terminal().received(), c.screen) << c.name;
  }
}

TEST(ScreenTest, ConsoleOutputDoesNotMoveTheScreensLine) {
  PseudoTerminal device;
  ScanpipeProcess run({.arguments = {"COM1,CON"}, .environment = {{"SCANPIPE_COM1", device.slaveName()}}});
  ASSERT_TRUE(WaitUntilLineProgrammed(device));
  device.Write("42\r");
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(run.terminal().received(), "42\r\n") << "the field's own line end, nothing after";
}

}  // namespace
}  // namespace scanpipe::testing
