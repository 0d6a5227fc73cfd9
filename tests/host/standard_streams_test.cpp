// Standard output and error as a shell hands them over, closed, full or going nowhere: the field
// reaches them whole, or the run says it did not.

#include <fcntl.h>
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

struct StreamCase {
  const char* name;
  ScanpipeRun run;  // the command and streams; the port is added
  int status;
  const char* waitedFor = nullptr;  // a full pipe: what reaches it once the test reads
};

TEST(StandardStreamsTest, TheFieldReachesTheStreamOrTheRunFails) {
  const StreamCase cases[] = {
      {"CON into a closed pipe", {.arguments = {"COM1,CON"}, .standardOutput = StandardOutput::kPipe, .pipeState = PipeState::kReaderClosed}, 57},
      {"CON into a full non-blocking pipe",
       {.arguments = {"COM1,CON"}, .standardOutput = StandardOutput::kPipe, .pipeState = PipeState::kFullNonBlocking}, 0, "FIELD\r\n"},
      {"CON with standard output closed", {.arguments = {"COM1,CON"}, .closedDescriptors = {1}}, 57},
      {"SCR, no terminal, standard error on a full disk",
       {.arguments = {"COM1,SCR"}, .controllingTerminal = false, .standardErrorFile = "/dev/full"}, 57},
      {"SCR, no terminal, standard error closed", {.arguments = {"COM1,SCR"}, .controllingTerminal = false, .closedDescriptors = {2}}, 57},
      {"SCR, no terminal, standard error a closed pipe",
       {.arguments = {"COM1,SCR"}, .controllingTerminal = false, .standardErrorPipe = true, .pipeState = PipeState::kReaderClosed}, 57},
      {"SCR, no terminal, standard error a full non-blocking pipe",
       {.arguments = {"COM1,SCR"}, .controllingTerminal = false, .standardErrorPipe = true, .pipeState = PipeState::kFullNonBlocking}, 0, "FIELD\n"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal device;
    ScanpipeRun run = c.run;
    run.environment["SCANPIPE_COM1"] = device.slaveName();
    ScanpipeProcess process(run);
    ASSERT_TRUE(WaitForLineAt9600(device.slave()));
    device.Write("FIELD\r");
    if (c.waitedFor != nullptr) {
      // The field has left the port; the pipe takes none of it until the test reads.
      ASSERT_TRUE(WaitForLineAt9600(device.slave(), false));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(process.HasExited()) << "waits for the pipe instead of giving up";
    }
    EXPECT_EQ(process.WaitForExit(), c.status);
    if (c.waitedFor != nullptr) {
      const std::string& piped = run.standardErrorPipe ? process.errorPiped() : process.piped();
      const std::string shown = c.waitedFor;
      ASSERT_GT(piped.size(), shown.size());
      EXPECT_EQ(piped.find_first_not_of(kFillerByte), piped.size() - shown.size()) << "all the filler first";
      EXPECT_EQ(piped.substr(piped.size() - shown.size()), shown);
    }
  }
}

// Standard error closed and no terminal: the serial device opened next must not take descriptor
// 2, or the error report of a field that is too long would go out on the line.
TEST(StandardStreamsTest, AnErrorReportNeverGoesOutOnTheSerialLine) {
  PseudoTerminal device;
  ScanpipeProcess process({.arguments = {"COM1,E.TXT"},
                           .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                           .controllingTerminal = false,
                           .closedDescriptors = {2}});
  ASSERT_TRUE(WaitForLineAt9600(device.slave()));
  device.Write(std::string(32751, 'A') + "\r");
  EXPECT_EQ(process.WaitForExit(), 15);
  device.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(device.received(), "");
}

}  // namespace
}  // namespace scanpipe::testing
