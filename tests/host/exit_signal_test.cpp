// A run ended from outside while it waits for its field: the exit status says which signal.
// (kill -INT and -TERM, with the device put back, are in the transfer tests.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/host/support/line_speed.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerOwnsCrashSignals = true;  // its handler reports the crash instead
#elif defined(__has_feature)
constexpr bool kSanitizerOwnsCrashSignals = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizerOwnsCrashSignals = false;
#endif

struct SignalCase {
  const char* how;
  int signal;
  bool typed;  // Ctrl+C on the terminal rather than kill
};

TEST(ExitSignalTest, ASignalEndsTheWaitWith128PlusItsNumber) {
  const SignalCase cases[] = {
      {"kill -HUP", SIGHUP, false}, {"kill -QUIT", SIGQUIT, false}, {"Ctrl+C typed", SIGINT, true},
  };
  for (const SignalCase& c : cases) {
    PseudoTerminal device;
    ScanpipeProcess run({.arguments = {"COM1"}, .environment = {{"SCANPIPE_COM1", device.slaveName()}}});
    ASSERT_TRUE(device.WaitUntilClaimed(kPromptly)) << c.how;
    if (c.typed) {
      run.terminal().Write("\x03");
    } else {
      run.Signal(c.signal);
    }
    EXPECT_EQ(run.WaitForExit(), 128 + c.signal) << c.how;
    EXPECT_EQ(run.terminal().received(), "") << c.how;
  }
}

// Any signal that would end the run puts the line back first: its settings as found and no
// exclusive mode left behind, which would shut everyone else out of the device.
TEST(ExitSignalTest, EverySignalThatEndsTheRunPutsTheLineBack) {
  const int signals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGSEGV, SIGBUS, SIGXCPU, SIGTERM, SIGRTMIN + 2};
  for (const int signal : signals) {
    if (kSanitizerOwnsCrashSignals && (signal == SIGSEGV || signal == SIGBUS)) continue;
    SCOPED_TRACE(::strsignal(signal));
    PseudoTerminal device;
    termios found{};
    ASSERT_EQ(::tcgetattr(device.slave(), &found), 0);
    ScanpipeProcess run({.arguments = {"COM1,X.TXT"}, .environment = {{"SCANPIPE_COM1", device.slaveName()}}});
    ASSERT_TRUE(WaitForLineAt9600(device.slave()));
    run.Signal(signal);
    EXPECT_EQ(run.WaitForExit(), 128 + signal);
    termios after{};
    ASSERT_EQ(::tcgetattr(device.slave(), &after), 0);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, found.c_cc, sizeof found.c_cc), 0);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(device.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
  }
}

// A closed pipe is a failed write, not the end of the run: SIGPIPE changes nothing while it waits.
TEST(ExitSignalTest, SigpipeWhileWaitingIsIgnored) {
  PseudoTerminal device;
  ScanpipeProcess run({.arguments = {"COM1,CON"}, .environment = {{"SCANPIPE_COM1", device.slaveName()}}});
  ASSERT_TRUE(WaitForLineAt9600(device.slave()));
  run.Signal(SIGPIPE);
  device.Write("42\r");
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(run.terminal().received(), "42\r\n");
}

// The field goes to a screen whose user stopped it (Ctrl+S): the write waits, and kill still ends
// the run, with the line put back. (Typed, Ctrl+C would restart the output first.)
TEST(ExitSignalTest, ASignalEndsARunWaitingOnAStoppedScreen) {
  PseudoTerminal device;
  ScanpipeProcess run({.arguments = {"COM1"}, .environment = {{"SCANPIPE_COM1", device.slaveName()}}});
  ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
  run.terminal().Write("\x13");
  device.Write("4006381333931\r");
  // Until the run has stopped at its screen: no end of its own comes.
  EXPECT_FALSE(run.WaitForExit(std::chrono::milliseconds(300)).has_value());
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 128 + SIGTERM);
}

}  // namespace
}  // namespace scanpipe::testing
