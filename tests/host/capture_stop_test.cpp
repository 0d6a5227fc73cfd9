// How a capture stops: promptly whatever the device does, at once at a second signal, and with
// the line put back even when its destination takes nothing.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/host/support/busy_cores.h"
#include "tests/host/support/capture_fixture.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds on the end after a stop: the reader goes on for at most two ticks (0.11 s); the rest is
// the close and the machine being slow at times.
constexpr auto kStopBound = 2s;

class CaptureStopTest : public CaptureFixture {
 protected:
  void ExpectLinePutBack() {
    termios after{};
    ASSERT_EQ(::tcgetattr(device_.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, found_.c_lflag);
    EXPECT_EQ(after.c_iflag, found_.c_iflag);
  }
  void SetUp() override {
    CaptureFixture::SetUp();
    ASSERT_EQ(::tcgetattr(device_.slave(), &found_), 0);
  }
  termios found_{};
};

// The device sends a code every 20 ms while this lives.
class SteadyDevice {
 public:
  explicit SteadyDevice(PseudoTerminal& device)
      : thread_([this, &device] {
          while (!done_) {
            device.Write("4006381333931\r");
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~SteadyDevice() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(CaptureStopTest, AStopEndsPromptlyWithOnlyWholeRecordsWhateverTheDeviceDoes) {
  enum class Device { kIdle, kMidField, kSteady };
  struct Case {
    const char* what;
    Device device;
    int signal;
  };
  const Case cases[] = {
      {"idle, SIGINT", Device::kIdle, SIGINT},      {"idle, SIGTERM", Device::kIdle, SIGTERM},
      {"mid-field, SIGTERM", Device::kMidField, SIGTERM}, {"every 20 ms, SIGINT", Device::kSteady, SIGINT},
      {"every 20 ms, SIGTERM", Device::kSteady, SIGTERM},
  };
  BusyCores load;
  for (int round = 0; round < 4; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::filesystem::remove(folder_ / "SCAN.TXT");
      ScanpipeProcess run(RunWith({"-n", "0", "COM1,scan.txt"}));
      ASSERT_TRUE(Ready(run));
      device_.Write("A1\r");
      ASSERT_TRUE(WaitUntilFileHolds("A1\r\n"));
      std::optional<SteadyDevice> steady;
      if (c.device == Device::kMidField) device_.Write("B2");
      if (c.device == Device::kSteady) steady.emplace(device_);
      std::this_thread::sleep_for(100ms);
      const auto signalled = Clock::now();
      run.Signal(c.signal);
      EXPECT_EQ(run.WaitForExit(), 0);
      EXPECT_LT(Clock::now() - signalled, kStopBound);
      steady.reset();
      const std::string written = File();
      ASSERT_TRUE(written.starts_with("A1\r\n"));
      for (std::size_t at = 4; at < written.size(); at += 15) {
        EXPECT_EQ(written.substr(at, 15), "4006381333931\r\n") << at;
      }
      if (c.device != Device::kSteady) {
        EXPECT_EQ(written, "A1\r\n");
      }
      ExpectLinePutBack();
    }
  }
}

// A destination that takes nothing holds the write: the stop still ends the run, with the line
// put back and a word on what was not written.
TEST_F(CaptureStopTest, AStopEndsARunWhoseDestinationTakesNothing) {
  const auto pipe = folder_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int filler = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string block(4096, '.');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  enum class Stalled { kPipeByName, kConsoleBlocking, kConsoleNonBlocking };
  struct Case {
    const char* what;
    Stalled destination;
    int signal;
  };
  const Case cases[] = {
      {"a pipe by its name, SIGTERM", Stalled::kPipeByName, SIGTERM},
      {"a pipe by its name, SIGINT", Stalled::kPipeByName, SIGINT},
      {"CON into a full pipe, SIGTERM", Stalled::kConsoleBlocking, SIGTERM},
      {"CON into a full non-blocking pipe, SIGINT", Stalled::kConsoleNonBlocking, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool console = c.destination != Stalled::kPipeByName;
    ScanpipeRun arguments = RunWith({"-n", "0", console ? "COM1,CON" : "COM1," + pipe.string()});
    if (console) {
      arguments.standardOutput = StandardOutput::kPipe;
      arguments.pipeState =
          c.destination == Stalled::kConsoleBlocking ? PipeState::kFullBlocking : PipeState::kFullNonBlocking;
    }
    ScanpipeProcess run(arguments);
    ASSERT_TRUE(Ready(run));
    device_.Write("A1\r");
    // Until the run has stopped at its destination (the test reads nothing meanwhile).
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(run.HasExited());
    const auto signalled = Clock::now();
    run.Signal(c.signal);
    // Without reading the pipe, which would free the write.
    while (!run.HasExited() && Clock::now() - signalled < kPromptly) std::this_thread::sleep_for(2ms);
    EXPECT_LT(Clock::now() - signalled, kStopBound);
    EXPECT_EQ(run.WaitForExit(), 128 + c.signal);
    EXPECT_EQ(errors(), "scanpipe: the stop came while the destination took nothing: the record under way was not "
                        "written in full\n");
    ExpectLinePutBack();
  }
  ::close(filler);
  ::close(reader);
}

// A hang-up asks a capture to open its file again, not to stop: a write CON's full pipe holds
// goes on waiting through it.
TEST_F(CaptureStopTest, AHangUpWhileTheDestinationTakesNothingIsNoStop) {
  ScanpipeRun arguments = RunWith({"-n", "0", "COM1,CON"});
  arguments.standardOutput = StandardOutput::kPipe;
  arguments.pipeState = PipeState::kFullNonBlocking;
  ScanpipeProcess run(arguments);
  ASSERT_TRUE(Ready(run));
  device_.Write("A1\r");
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(run.HasExited());
  run.Signal(SIGHUP);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(run.HasExited());
  run.Signal(SIGTERM);
  // Without reading the pipe, which would free the write.
  const auto signalled = Clock::now();
  while (!run.HasExited() && Clock::now() - signalled < kPromptly) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(run.WaitForExit(), 128 + SIGTERM);
  ExpectLinePutBack();
}

// The stop's short wait for what is on its way in is cut short by a second signal: the run ends
// at once, as that signal ends any run.
TEST_F(CaptureStopTest, ASecondStopSignalEndsTheRunAtOnce) {
  for (int round = 0; round < 5; ++round) {
    ScanpipeProcess run(RunWith({"-n", "0", "COM1,scan.txt"}));
    ASSERT_TRUE(Ready(run)) << "round " << round;
    device_.Write("A1\r");
    ASSERT_TRUE(WaitUntilFileHolds("A1\r\n"));
    // Two different signals, so that neither merges into the other while both wait.
    run.Signal(SIGTERM);
    run.Signal(SIGINT);
    const std::optional<int> status = run.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(*status == 128 + SIGINT || *status == 128 + SIGTERM) << *status;
    EXPECT_EQ(File(), "A1\r\n");
    ExpectLinePutBack();
  }
}

// Only a capture takes a hang-up for a rotation; a one-field run ends by it as by any signal.
TEST_F(CaptureStopTest, AHangUpEndsARunThatIsNoCapture) {
  Put("kept\r\n");
  ScanpipeProcess run(RunWith({"--lf", "COM1,scan.txt"}));
  ASSERT_TRUE(Ready(run));
  run.Signal(SIGHUP);
  EXPECT_EQ(run.WaitForExit(), 128 + SIGHUP);
  EXPECT_EQ(File(), "kept\r\n");
  ExpectLinePutBack();
}

}  // namespace
}  // namespace scanpipe::testing
