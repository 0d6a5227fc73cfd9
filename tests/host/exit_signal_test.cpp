// A run ended from outside while it waits for its field: the exit status says which signal.
// (kill -INT and -TERM, with the device put back, are in the transfer tests.)

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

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

}  // namespace
}  // namespace scanpipe::testing
