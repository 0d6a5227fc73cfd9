// Stop signals that the caller set to be ignored (nohup, a background job started by a shell
// without job control) stay ignored: neither the capture nor the one-field run ends on them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/support/line_speed.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IgnoredSignalsTest, AStopSignalIgnoredByTheCallerStaysIgnored) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("scanpipe-ignored-signals-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string sent;
    std::string written;
    int endedBy;  // 0: it ends by itself (SIGHUP would open a capture's file again)
  } runs[] = {
      {"the capture until stopped", {"-n", "0", "COM1,SCAN.TXT"}, "A1\rB2\r", "A1\r\nB2\r\n", SIGUSR1},
      {"the capture of two", {"-n", "2", "COM1,SCAN.TXT"}, "A1\rB2\r", "A1\r\nB2\r\n", 0},
      {"the one-field run", {"COM1,SCAN.TXT"}, "A1\r", "A1\r\n", 0},
  };
  for (const auto& r : runs) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(r.what) + ", signal " + std::to_string(signal));
      std::filesystem::remove(folder / "SCAN.TXT");
      PseudoTerminal device;
      // As nohup and a shell's background job leave them: ignored across the exec.
      ScanpipeProcess run({.arguments = r.arguments,
                           .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                           .workingDirectory = folder,
                           .wrapper = {"/bin/sh", "-c", "trap '' INT TERM; exec \"$0\" \"$@\""}});
      ASSERT_TRUE(WaitForLineAt9600(device.slave()));
      run.Signal(signal);
      // A stop would end the wait within two ticks; give it many more.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(run.HasExited());
      device.Write(r.sent);
      if (r.endedBy != 0) {
        const auto deadline = std::chrono::steady_clock::now() + kPromptly;
        while (Contents(folder / "SCAN.TXT") != r.written && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        run.Signal(r.endedBy);
      }
      EXPECT_EQ(run.WaitForExit(), r.endedBy == 0 ? 0 : 128 + r.endedBy);
      EXPECT_EQ(Contents(folder / "SCAN.TXT"), r.written);
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::testing
