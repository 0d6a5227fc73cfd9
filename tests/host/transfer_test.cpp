// Whole transfers with the real binary: a pseudo-terminal is the serial device behind COM1.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/host/support/busy_cores.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

termios SettingsOf(int slave) {
  termios settings{};
  EXPECT_EQ(::tcgetattr(slave, &settings), 0);
  return settings;
}
termios SettingsOf(const PseudoTerminal& device) { return SettingsOf(device.slave()); }

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The run has claimed the device and programmed its line (9600 baud) once the speed shows: from
// then on what the device sends is read, not discarded as stale input.
bool WaitUntilPortOpen(int slave) {
  const auto deadline = std::chrono::steady_clock::now() + kPromptly;
  while (std::chrono::steady_clock::now() < deadline) {
    const termios settings = SettingsOf(slave);
    if (cfgetospeed(&settings) == B9600) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}
bool WaitUntilPortOpen(const PseudoTerminal& device) { return WaitUntilPortOpen(device.slave()); }

// A device the test can pull: a bare pair whose master side can be closed while a run has it.
class PullableDevice {
 public:
  PullableDevice() {
    // Close-on-exec: a run that inherited the master would keep the device from going away.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_TRUE(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0);
    slaveName_ = ::ptsname(master_);
    slave_ = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~PullableDevice() {
    Pull();
    ::close(slave_);
  }
  PullableDevice(const PullableDevice&) = delete;
  PullableDevice& operator=(const PullableDevice&) = delete;

  const std::string& slaveName() const { return slaveName_; }
  int slave() const { return slave_; }
  void Pull() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
};

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TransferTest : public ::testing::Test {
 public:
  ScanpipeRun RunOn(const std::string& arguments, StandardOutput output = StandardOutput::kTerminal) {
    return {.arguments = {arguments},
            .environment = {{"SCANPIPE_COM1", device_.slaveName()}},
            .standardOutput = output,
            .standardOutputFile = {},
            .workingDirectory = folder_};
  }
  PseudoTerminal& device() { return device_; }
  const std::filesystem::path& folder() const { return folder_; }

 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("scanpipe-transfer-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  PseudoTerminal device_;
  std::filesystem::path folder_;
};

TEST_F(TransferTest, AFieldFromTheDeviceLandsInTheFileWithItsLineEnd) {
  // Each port on its own address and interrupt line: COM1 and COM3 on IRQ 4, COM2 and COM4 on 3.
  for (const std::string port : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(port);
    ScanpipeRun arguments = RunOn(std::string("COM").append(port).append(",scan.txt"));
    arguments.environment = {{std::string("SCANPIPE_COM").append(port), device_.slaveName()}};
    ScanpipeProcess run(arguments);
    ASSERT_TRUE(WaitUntilPortOpen(device_));
    device_.Write("1234\r\n");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(Contents(folder_ / "SCAN.TXT"), "1234\r\n");
  }
}

TEST_F(TransferTest, ConPrintsTheFieldOnStandardOutput) {
  ScanpipeProcess run(RunOn("COM1,CON", StandardOutput::kPipe));
  ASSERT_TRUE(WaitUntilPortOpen(device_));
  device_.Write("  AB,CD\r\n");
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(run.piped(), "AB\r\n");
}

TEST_F(TransferTest, ConIntoAFullDiskEndsWithADeviceError) {
  ScanpipeRun setup = RunOn("COM1,CON", StandardOutput::kFile);
  setup.standardOutputFile = "/dev/full";
  ScanpipeProcess run(setup);
  ASSERT_TRUE(WaitUntilPortOpen(device_));
  device_.Write("1234\r\n");
  EXPECT_EQ(run.WaitForExit(), 57);
}

TEST_F(TransferTest, TheLongestFieldWrittenAsFastAsTheDeviceTakesItArrivesWhole) {
  std::string field(32'750, ' ');
  for (std::size_t i = 0; i < field.size(); ++i) field[i] = static_cast<char>('A' + i % 26);
  ScanpipeProcess run(RunOn("COM1,long.txt"));
  ASSERT_TRUE(WaitUntilPortOpen(device_));
  device_.Write(field + "\r");
  EXPECT_EQ(run.WaitForExit(std::chrono::seconds(60)), 0);
  const std::string written = Contents(folder_ / "LONG.TXT");
  EXPECT_EQ(written.size(), field.size() + 2);
  EXPECT_TRUE(written == field + "\r\n") << "the field arrived changed";
}

// The moment the speed shows, the line has its settings: from then on every byte is the field's,
// however soon it comes and however the device spaces the bytes.
enum class Spacing { kAtOnce, kByteByByte, kPaced };

void SendTheMomentTheLineIsSet(PseudoTerminal& device, const std::string& bytes, Spacing spacing) {
  const auto deadline = std::chrono::steady_clock::now() + kPromptly;
  for (;;) {
    const termios settings = SettingsOf(device);
    if (cfgetospeed(&settings) == B9600) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the line never got its settings";
  }
  if (spacing == Spacing::kAtOnce) {
    device.Write(bytes);
    return;
  }
  for (const char byte : bytes) {
    device.Write(std::string(1, byte));
    // About a character time at 9600 baud.
    if (spacing == Spacing::kPaced) std::this_thread::sleep_for(std::chrono::microseconds(1040));
  }
}

void FieldSentTheMomentTheLineIsSetArrivesWhole(TransferTest& test, const char* load) {
  constexpr int kRounds = 15;
  const std::string field = "4006381333931";
  for (const Spacing spacing : {Spacing::kAtOnce, Spacing::kByteByByte, Spacing::kPaced}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(load) + ", spacing " + std::to_string(static_cast<int>(spacing)) +
                   ", round " + std::to_string(round));
      std::filesystem::remove(test.folder() / "FIRST.TXT");
      ScanpipeProcess run(test.RunOn("COM1,first.txt"));
      SendTheMomentTheLineIsSet(test.device(), field + "\r", spacing);
      ASSERT_EQ(run.WaitForExit(), 0);
      ASSERT_EQ(Contents(test.folder() / "FIRST.TXT"), field + "\r\n");
    }
  }
}

TEST_F(TransferTest, AFieldSentTheMomentTheLineIsSetArrivesWhole) {
  FieldSentTheMomentTheLineIsSetArrivesWhole(*this, "idle");
  BusyCores load;
  FieldSentTheMomentTheLineIsSetArrivesWhole(*this, "every core busy");
}

TEST_F(TransferTest, ASignalDuringTheWaitPutsTheDeviceBackAndEndsWithItsStatus) {
  const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& [signal, status] : cases) {
    SCOPED_TRACE(::strsignal(signal));
    const termios before = SettingsOf(device_);
    ScanpipeProcess run(RunOn("COM1,scan.txt"));
    ASSERT_TRUE(WaitUntilPortOpen(device_));
    ASSERT_FALSE(SameSettings(SettingsOf(device_), before)) << "the run has the line in raw mode";
    run.Signal(signal);
    EXPECT_EQ(run.WaitForExit(), status);
    EXPECT_TRUE(SameSettings(SettingsOf(device_), before));
  }
}

// The close puts the settings back after the output has drained; when that draining set fails
// the settings must still go back, or the line stays raw at 9600 for whoever opens it next.
TEST_F(TransferTest, AFailedDrainAtTheCloseStillPutsTheLineBack) {
  constexpr const char* kStrace = "/usr/bin/strace";
  if (!std::filesystem::exists(kStrace)) GTEST_SKIP() << "needs strace to make the draining set fail";
  const std::filesystem::path trace = folder_ / "ioctl.trace";
  auto transfer = [&](std::vector<std::string> tracing) {
    ScanpipeRun run = RunOn("COM1,scan.txt");
    run.wrapper = {kStrace, "-f", "-qq", "-e", "trace=ioctl"};
    run.wrapper.insert(run.wrapper.end(), tracing.begin(), tracing.end());
    // A leak check cannot run under a tracer: in a sanitized build it would end the run instead.
    run.environment["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    ScanpipeProcess process(run);
    if (!WaitUntilPortOpen(device_)) return std::optional<int>{};
    device_.Write("1234\r");
    return process.WaitForExit();
  };
  ASSERT_EQ(transfer({"-o", trace.string()}), 0);
  // Which of the run's ioctls is the draining set (TCSETSW): the one to make fail.
  int drainingSet = 0;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" ioctl(") == std::string::npos) continue;
    ++drainingSet;
    if (line.find("TCSETSW") != std::string::npos) break;
  }
  ASSERT_TRUE(lines) << "no TCSETSW in the traced run";

  const termios before = SettingsOf(device_);
  EXPECT_EQ(transfer({"-o", "/dev/null", "-e", "inject=ioctl:error=EIO:when=" + std::to_string(drainingSet)}), 0);
  EXPECT_EQ(Contents(folder_ / "SCAN.TXT"), "1234\r\n");
  EXPECT_TRUE(SameSettings(SettingsOf(device_), before));
}

TEST_F(TransferTest, ASecondRunOnThePortWhileTheFirstWaitsGetsError55) {
  ScanpipeProcess first(RunOn("COM1,scan.txt"));
  ASSERT_TRUE(WaitUntilPortOpen(device_));

  ScanpipeProcess second(RunOn("COM1,other.txt"));
  EXPECT_EQ(second.WaitForExit(), 55);
  const std::string screen = second.Screen();
  EXPECT_NE(screen.find("Error 55 at pgm-ctr:"), std::string::npos) << screen;

  device_.Write("1234\r");
  EXPECT_EQ(first.WaitForExit(), 0);
  EXPECT_EQ(Contents(folder_ / "SCAN.TXT"), "1234\r\n");
}

TEST_F(TransferTest, ADeviceAnotherProgramLocksIsError55SaidSo) {
  // Held with flock alone, as by a program that takes no UUCP lock.
  const int held = ::open(device_.slaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ScanpipeProcess run(RunOn("COM1,scan.txt"));
  EXPECT_EQ(run.WaitForExit(), 55);
  // The holder named from /proc/locks: this test's own process.
  std::ifstream comm("/proc/self/comm");
  std::string program;
  std::getline(comm, program);
  EXPECT_TRUE(run.terminal().ReadUntilContains(": in use by " + program + " (PID " + std::to_string(::getpid()) + ")\n",
                                               kPromptly))
      << run.terminal().received();
  ::close(held);
}

// Held exclusively (TIOCEXCL) with no lock, as some terminal programs hold a line: the holder is
// found among the processes that have the device open, where the run may look.
TEST_F(TransferTest, ADeviceAnotherProgramHoldsExclusivelyIsError55NamingIt) {
  const auto commandName = [](pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  };
  int held = ::open(device_.slaveName().c_str(), O_RDWR | O_NOCTTY);  // a holder of root's inherits it
  ASSERT_GE(held, 0);
  ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
  ScanpipeRun settings = RunOn("COM1,scan.txt");
  pid_t holder = ::getpid();
  pid_t child = -1;
  if (::getuid() == 0) {
    // Root opens an exclusive line all the same: the run and the holder are another user.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chmod(device_.slaveName().c_str(), 0666), 0);
    child = ::fork();
    if (child == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(held);
    held = -1;
    holder = child;
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (commandName(child) != "sleep" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    settings.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  const std::string program = commandName(holder);
  ScanpipeProcess run(settings);
  EXPECT_EQ(run.WaitForExit(), 55);
  EXPECT_TRUE(run.terminal().ReadUntilContains(": in use by " + program + " (PID " + std::to_string(holder) + ")\n",
                                               kPromptly))
      << run.terminal().received();
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  if (held >= 0) ::close(held);
}

TEST_F(TransferTest, ADeviceThatGoesAwayDuringTheWaitEndsTheRunWithError57) {
  PullableDevice device;
  ScanpipeRun settings = RunOn("COM1,scan.txt");
  settings.environment["SCANPIPE_COM1"] = device.slaveName();
  ScanpipeProcess run(settings);
  ASSERT_TRUE(WaitUntilPortOpen(device.slave()));
  device.Pull();
  EXPECT_EQ(run.WaitForExit(), 57);
  const std::string screen = run.Screen();
  EXPECT_NE(screen.find("Error 57 at pgm-ctr:"), std::string::npos) << screen;
}

}  // namespace
}  // namespace scanpipe::testing
