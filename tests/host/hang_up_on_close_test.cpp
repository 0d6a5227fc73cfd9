// While the run has the line, HUPCL is off, so that DTR follows the program's MCR and "TD" can keep
// it up after the close; at the end the line has it back as found.
#include <gtest/gtest.h>
#include <termios.h>

#include "tests/host/support/line_speed.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

TEST(HangUpOnCloseTest, HupclIsOffWhileTheRunHasTheLineAndBackAfter) {
  PseudoTerminal device;
  termios found{};
  ASSERT_EQ(::tcgetattr(device.slave(), &found), 0);
  found.c_cflag |= HUPCL;
  ASSERT_EQ(::tcsetattr(device.slave(), TCSANOW, &found), 0);
  ScanpipeProcess run({.arguments = {"COM1,NUL"}, .environment = {{"SCANPIPE_COM1", device.slaveName()}}});
  ASSERT_TRUE(WaitForLineAt9600(device.slave()));
  termios during{};
  ASSERT_EQ(::tcgetattr(device.slave(), &during), 0);
  EXPECT_EQ(during.c_cflag & HUPCL, 0u);
  device.Write("1\r");
  EXPECT_EQ(run.WaitForExit(), 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(device.slave(), &after), 0);
  EXPECT_NE(after.c_cflag & HUPCL, 0u);
}

}  // namespace
}  // namespace scanpipe::testing
