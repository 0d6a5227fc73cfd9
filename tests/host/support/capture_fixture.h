#pragma once
// A capture's surroundings for host tests: a folder of its own as the working directory, a
// pseudo-terminal as COM1, and the destination file's bytes.

#include <gtest/gtest.h>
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

inline std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("scanpipe-capture-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Standard error in a file of the folder (errors()), the screen on the run's terminal.
  ScanpipeRun RunWith(std::vector<std::string> arguments) {
    std::ofstream(folder_ / "errors.txt", std::ios::binary);
    return {.arguments = std::move(arguments),
            .environment = {{"SCANPIPE_COM1", device_.slaveName()}},
            .standardOutput = StandardOutput::kTerminal,
            .standardOutputFile = {},
            .workingDirectory = folder_,
            .standardErrorFile = folder_ / "errors.txt"};
  }
  // Until the run has claimed COM1 and set its line: what the device sends from now on is read,
  // none of it taken for input queued before the open.
  bool WaitUntilReady() const { return device_.WaitUntilClaimed(kPromptly) && WaitForLineAt9600(device_.slave()); }
  // The same, saying on failure how far the run got.
  ::testing::AssertionResult Ready(ScanpipeProcess& run) const {
    const bool claimed = device_.WaitUntilClaimed(kPromptly);
    if (claimed && WaitForLineAt9600(device_.slave())) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << (claimed ? "COM1 claimed but its line never set" : "COM1 never claimed") << "; the run ";
    if (run.HasExited()) {
      failure << "ended with " << run.WaitForExit(std::chrono::milliseconds(0)).value_or(-1);
    } else {
      failure << "goes on";
    }
    return failure << "; its standard error: " << errors() << "; its screen: " << run.terminal().received();
  }
  std::string File(const char* name = "SCAN.TXT") const { return Contents(folder_ / name); }
  void Put(const std::string& bytes, const char* name = "SCAN.TXT") const {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  std::string errors() const { return Contents(folder_ / "errors.txt"); }
  bool WaitUntilFileHolds(const std::string& expected, const char* name = "SCAN.TXT") const {
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (std::chrono::steady_clock::now() < deadline) {
      if (File(name) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  PseudoTerminal device_;
  std::filesystem::path folder_;
};

}  // namespace scanpipe::testing
