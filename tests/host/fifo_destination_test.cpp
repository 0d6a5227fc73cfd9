// A named pipe as the destination: a character device to DOS, written through to its reader, and
// waited on while it is full, as DOS waits for a device that is busy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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

constexpr int kPipeSize = 4096;  // the smallest a pipe can be made

// What `reader` gives until `size` bytes came or nothing more comes for a while.
std::string ReadUpTo(int reader, std::size_t size) {
  std::string got;
  char chunk[4096];
  while (got.size() < size) {
    pollfd ready{reader, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(kPromptly.count())) != 1) break;
    const ssize_t count = ::read(reader, chunk, sizeof chunk);
    if (count <= 0) break;
    got.append(chunk, static_cast<std::size_t>(count));
  }
  return got;
}

TEST(FifoDestinationTest, ANamedPipeReceivesTheLineAndIsWaitedOnWhileFull) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("scanpipe-fifo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  const int reader = ::open((folder / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, kPipeSize), kPipeSize);
  const struct {
    const char* what;
    std::string field;
  } cases[] = {{"a short line", "1234"}, {"a line longer than the pipe holds", std::string(3 * kPipeSize, 'x')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PseudoTerminal device;
    ScanpipeProcess run({.arguments = {"COM1,pipe"},
                         .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                         .workingDirectory = folder});
    ASSERT_TRUE(WaitForLineAt9600(device.slave()));
    device.Write(c.field + "\r");
    // Nothing is read until the run has had time to fill the pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadUpTo(reader, c.field.size() + 2), c.field + "\r\n");
    EXPECT_EQ(run.WaitForExit(), 0);
  }
  ::close(reader);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::testing
