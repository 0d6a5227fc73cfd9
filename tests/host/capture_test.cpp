// The capture with the real binary on a pseudo-terminal: many fields with the port kept open, a
// stop by signal that loses nothing, the line settings, the time-out, whole lines and LF ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

// Reads the whole file byte for byte, so CR and LF compare exactly as written. A file that is
// missing or can't be opened reads as an empty string, so callers can poll for one the run has yet
// to create.
std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests running at the same time out of each
    // other's folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("scanpipe-capture-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The run finds the pseudo-terminal as COM1 through its environment, and its working directory
  // is the test's own folder, which is why a relative scan.txt is looked for as SCAN.TXT in
  // folder_.
  ScanpipeRun RunWith(std::vector<std::string> arguments) {
    return {.arguments = std::move(arguments),
            .environment = {{"SCANPIPE_COM1", device_.slaveName()}},
            .standardOutput = StandardOutput::kTerminal,
            .standardOutputFile = {},
            .workingDirectory = folder_};
  }
  // Polls for an exact match of the whole file, not a prefix: a file that already holds more than
  // `expected` doesn't count, and the wait then lasts until kPromptly has passed and gives false.
  bool WaitUntilFileHolds(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Contents(folder_ / "SCAN.TXT") == expected) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  PseudoTerminal device_;
  std::filesystem::path folder_;
};

TEST_F(CaptureTest, AHundredFieldsAMillisecondApartAllArriveInOrder) {
  ScanpipeProcess run(RunWith({"-n", "100", "COM1,scan.txt"}));
  ASSERT_TRUE(device_.WaitUntilClaimed(kPromptly));
  std::string expected;
  for (int field = 0; field < 100; ++field) {
    // Counting from 10000 keeps each code 13 digits long, 4006381310000 to 4006381310099, and no
    // two alike, so a lost, repeated or swapped field shows in the comparison.
    const std::string code = "40063813" + std::to_string(10000 + field);
    device_.Write(code + "\r");
    expected += code + "\r\n";
    std::this_thread::sleep_for(1ms);
  }
  // The count of 100 ends the run without a signal; the file is read only after the exit, when
  // nothing more can be written to it.
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(Contents(folder_ / "SCAN.TXT"), expected);
}

TEST_F(CaptureTest, SigtermOrSigintEndsWithStatus0OnceEveryFieldSentIsDurable) {
  for (const int signal : {SIGTERM, SIGINT, SIGTERM, SIGINT, SIGTERM}) {
    // Each pass starts without the file, so what is compared comes from this run alone.
    std::filesystem::remove(folder_ / "SCAN.TXT");
    ScanpipeProcess run(RunWith({"-n", "0", "COM1,scan.txt"}));
    ASSERT_TRUE(device_.WaitUntilClaimed(kPromptly));
    // Once the first field is in the file the capture has armed its stop.
    device_.Write("first\r");
    ASSERT_TRUE(WaitUntilFileHolds("first\r\n"));
    std::string expected = "first\r\n";
    for (int field = 0; field < 20; ++field) {
      const std::string number = std::to_string(field);
      device_.Write("F" + number + "\r");
      expected += "F" + number + "\r\n";
    }
    run.Signal(signal);  // at once: the fields are still on their way in
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(Contents(folder_ / "SCAN.TXT"), expected);
  }
}

TEST_F(CaptureTest, SettingsSetTheLineWhileTheRunWaits) {
  struct Case {
    const char* settings;
    speed_t speed;
    tcflag_t kept;  // of what a pseudo-terminal keeps: it forces CS8 and clears PARENB
  };
  // Even parity with one stop bit leaves both PARODD and CSTOPB clear, hence 0; odd parity with
  // two stop bits sets both.
  const Case cases[] = {{"4800,e,7,1", B4800, 0}, {"1200,o,7,2", B1200, PARODD | CSTOPB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ScanpipeProcess run(RunWith({"-s", c.settings, "COM1,scan.txt"}));
    ASSERT_TRUE(device_.WaitUntilClaimed(kPromptly));
    termios line{};
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    // The port may be claimed before its settings are in force, so the speed is polled; if it
    // never changes, the loop ends at the deadline and the check after it reports the speed found.
    do {
      std::this_thread::sleep_for(2ms);
      ASSERT_EQ(::tcgetattr(device_.slave(), &line), 0);
    } while (cfgetospeed(&line) != c.speed && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(cfgetospeed(&line), c.speed);
    // CMSPAR is in the mask though neither case expects it, so mark or space parity set by mistake
    // fails too.
    EXPECT_EQ(line.c_cflag & (PARODD | CMSPAR | CSTOPB), c.kept);
    // Seven data bits: the eighth bit of what arrives is masked off, "\xC1" reads as "A".
    device_.Write("4\xB2\xC1\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(Contents(folder_ / "SCAN.TXT"), "42A\r\n");
  }
}

TEST_F(CaptureTest, TheTimeOutEndsAWaitWithNoInputWith24NotBeforeItsTime) {
  // Taken before the process starts, so the time measured includes its start-up; only the lower
  // bound is checked, as a slow machine may add to it.
  const auto start = std::chrono::steady_clock::now();
  ScanpipeProcess run(RunWith({"-t", "0.5", "COM1,scan.txt"}));
  EXPECT_EQ(run.WaitForExit(), 24);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_NE(run.terminal().received().find("Error 24 at pgm-ctr: "), std::string::npos);
  EXPECT_EQ(Contents(folder_ / "SCAN.TXT"), "") << "the destination was opened, nothing written";
}

TEST_F(CaptureTest, WholeLinesKeepTheScalesCommasAndLfEndsTheLinesWritten) {
  // The temporary stream closes at the end of this statement, so the line is in the file before
  // the run opens it to append.
  std::ofstream(folder_ / "SCAN.TXT", std::ios::binary) << "kept\n";
  ScanpipeProcess run(RunWith({"-w", "--lf", "-n", "2", "-a", "COM1,scan.txt"}));
  ASSERT_TRUE(device_.WaitUntilClaimed(kPromptly));
  // The device ends its lines with CR LF, yet each pair must end just one record: an empty record
  // for the LF would use up the count of 2 and lose the second weight.
  device_.Write("ST,GS,+0012.50kg\r\nST,NT,+0011.00kg\r\n");
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(Contents(folder_ / "SCAN.TXT"), "kept\nST,GS,+0012.50kg\nST,NT,+0011.00kg\n");
}

}  // namespace
}  // namespace scanpipe::testing
