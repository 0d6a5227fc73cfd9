// A scale polled on an interval, with the real binary and the scanner stand-in answering as a
// scale does: in motion, at rest, silent for longer than the time-out, at rest on a new load.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/support/child_process.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

namespace fs = std::filesystem;

// The stand-in's first line, the device it made; empty when none came in time.
std::string FirstLine(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kPromptly;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    char bytes[256];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got <= 0) break;
    line.append(bytes, static_cast<std::size_t>(got));
  }
  return line.substr(0, line.find('\n'));
}

TEST(ScalePollTest, OnlyRestingChangedWeighingsAreKeptAndASilenceIsPolledThrough) {
  const fs::path folder = fs::temp_directory_path() / ("scanpipe-scale-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // A scale speaks only when polled: no wait for the open, whose polls come once it is done.
  ChildSetup setup;
  setup.argv = {SCANPIPE_SCANNER_BINARY, "--print-device-only", "--no-wait-open", "--cr", "--answer", "US,+0.95kg", "--answer",
                "ST,+1.00kg", "--answer", "ST,+1.00kg", "--answer", "ST,+1.00kg", "--no-answer", "--delay-ms", "2500",
                "--answer", "ST,+2.00kg", "--answer", "ST,+2.00kg", "--linger-ms", "10000"};
  setup.output = out[1];
  const pid_t scale = StartChild(setup);
  ::close(out[1]);
  const std::string device = FirstLine(out[0]);
  ::close(out[0]);
  ASSERT_FALSE(device.empty());

  ScanpipeProcess run({.arguments = {"-n", "2", "-w", "--poll", "0.1", "--send", "P\\r", "-t", "1", "--stable", "2",
                                     "--changed", device, "w.txt"},
                       .workingDirectory = folder,
                       .standardErrorPipe = true});
  EXPECT_EQ(run.WaitForExit(), 0) << run.errorPiped();
  std::ifstream in(folder / "w.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "ST,+1.00kg\r\nST,+2.00kg\r\n");
  const std::string said = run.errorPiped();
  const std::string line = "scanpipe: the device has not answered the poll within the time-out: polling on\n";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << "said once for one silence: " << said;

  int status = 0;
  EXPECT_EQ(::waitpid(scale, &status, 0), scale);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the stand-in got every poll it waited for";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::testing
