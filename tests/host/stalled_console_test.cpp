// A capture to CON whose pipe is full when the stop comes: the record being written waits for
// the pipe and is delivered whole, then the capture ends as stopped. The pipe may be one the run
// must poll (non-blocking) or one its write blocks in, which the stop signal interrupts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

TEST(StalledConsoleTest, AStopInterruptingAWriteBlockedOnTheConsoleLosesNoRecord) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("scanpipe-stalled-console-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path fifo = folder / "console";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Filled to its last byte by a writer of the test's own, so that the run's blocking write waits.
  const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  std::size_t filled = 0;
  const std::string chunk(4096, kFillerByte);
  for (ssize_t wrote; (wrote = ::write(filler, chunk.data(), chunk.size())) > 0;) filled += static_cast<std::size_t>(wrote);
  std::string rest(1, kFillerByte);
  while (::write(filler, rest.data(), 1) == 1) ++filled;
  ::close(filler);

  PseudoTerminal device;
  ScanpipeProcess run({.arguments = {"-n", "0", "COM1,CON"},
                       .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                       .standardOutput = StandardOutput::kFile,
                       .standardOutputFile = fifo});
  ASSERT_TRUE(WaitForLineAt9600(device.slave()));
  device.Write("A1\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(run.HasExited()) << "the record given up at the stop";
  std::string got;
  char buffer[4096];
  while (got.size() < filled + 4) {
    pollfd ready{reader, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(kPromptly.count())) != 1) break;
    const ssize_t count = ::read(reader, buffer, sizeof buffer);
    if (count <= 0) break;
    got.append(buffer, static_cast<std::size_t>(count));
  }
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(got.size(), filled + 4);
  EXPECT_TRUE(got.ends_with("A1\r\n"));
  ::close(reader);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::testing
