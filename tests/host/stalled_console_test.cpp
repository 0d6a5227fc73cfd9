// A capture to CON whose pipe is full when the stop comes: the record being written waits for
// the pipe and is delivered whole, then the capture ends as stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/host/support/line_speed.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

TEST(StalledConsoleTest, AStopWhileTheConsolePipeIsFullLosesNoRecord) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    PseudoTerminal device;
    ScanpipeProcess run({.arguments = {"-n", "0", "COM1,CON"},
                         .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                         .standardOutput = StandardOutput::kPipe,
                         .pipeState = PipeState::kFullNonBlocking});
    ASSERT_TRUE(WaitForLineAt9600(device.slave()));
    device.Write("A1\r");
    // The record waits for the pipe, which takes nothing until the test reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.Signal(signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(run.HasExited()) << "the record given up at the stop";
    EXPECT_EQ(run.WaitForExit(), 0);
    const std::string& piped = run.piped();
    EXPECT_EQ(piped.find_first_not_of(kFillerByte), piped.size() - 4) << "all the filler first";
    EXPECT_TRUE(piped.ends_with("A1\r\n")) << piped.substr(piped.size() > 20 ? piped.size() - 20 : 0);
  }
}

}  // namespace
}  // namespace scanpipe::testing
