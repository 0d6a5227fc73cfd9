// -s with the real binary on a pseudo-terminal: fields left out are 9600,n,8,1's, and a bad text
// is refused, naming its bad part, before the destination or the device is opened.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/serial/line_settings.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

namespace fs = std::filesystem;

class SettingsOptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("scanpipe-settings-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Contents(const char* name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  PseudoTerminal device_;
  fs::path folder_;
};

TEST_F(SettingsOptionTest, FieldsLeftOutAreThoseOf9600N81) {
  struct Case {
    const char* settings;
    speed_t speed;
    bool twoStopBits;    // a pseudo-terminal keeps CSTOPB, not the data bits or the parity
    const char* field;   // what "4\xB2\xC1" reads as: eight data bits keep the high bit
  };
  const Case cases[] = {
      {"4800", B4800, false, "4\xB2\xC1"},
      {",,7", B9600, false, "42A"},
      {",e,,2", B9600, true, "4\xB2\xC1"},
      {"1200,o,7,2", B1200, true, "42A"},  // given in full: as given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ScanpipeProcess run({.arguments = {"-s", c.settings, device_.slaveName(), "scan.txt"}, .workingDirectory = folder_});
    ASSERT_TRUE(device_.WaitForSpeed(c.speed, kPromptly));
    termios line{};
    ASSERT_EQ(::tcgetattr(device_.slave(), &line), 0);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits);
    device_.Write("4\xB2\xC1\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(Contents("scan.txt"), std::string(c.field) + "\r\n");
  }
}

// A pseudo-terminal takes any rate, so what it holds is what the run asked of the driver.
TEST_F(SettingsOptionTest, ASpeedOutsideTheProgramsTableIsSetExactly) {
  for (const std::uint32_t speed : {230400u, 250000u, 921600u, 1000000u, 14400u, 31250u}) {
    SCOPED_TRACE(speed);
    ScanpipeProcess run({.arguments = {"-s", std::to_string(speed), device_.slaveName(), "scan.txt"},
                         .workingDirectory = folder_});
    // Read through TCGETS2, which holds the rate itself, BOTHER or not.
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (host::ReadLineRate(device_.slave()) != speed && std::chrono::steady_clock::now() < deadline) ::usleep(2'000);
    EXPECT_EQ(host::ReadLineRate(device_.slave()), speed);
    termios line{};
    ASSERT_EQ(::tcgetattr(device_.slave(), &line), 0);
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u) << "left-out stop bits: 1";
    device_.Write("4\xB2\xC1\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(Contents("scan.txt"), "4\xB2\xC1\r\n") << "eight data bits";
  }
}

TEST_F(SettingsOptionTest, AHighSpeedIsTheCommandsPortsOnlyAPortAsTheDestinationKeepsItsOwn) {
  PseudoTerminal destination;
  ScanpipeProcess run({.arguments = {"-s", "230400", "COM1,COM2:"},
                       .environment = {{"SCANPIPE_COM1", device_.slaveName()}, {"SCANPIPE_COM2", destination.slaveName()}},
                       .workingDirectory = folder_});
  const auto deadline = std::chrono::steady_clock::now() + kPromptly;
  while (host::ReadLineRate(device_.slave()) != 230400 && std::chrono::steady_clock::now() < deadline) ::usleep(2'000);
  EXPECT_EQ(host::ReadLineRate(device_.slave()), 230400u);
  // "COM2:" with no option text: the run time's own defaults, 300 baud.
  EXPECT_EQ(host::ReadLineRate(destination.slave()), 300u);
  device_.Write("5\r");
  EXPECT_TRUE(destination.ReadUntilContains("5\r", kPromptly)) << destination.received();  // a port ends lines with CR
  EXPECT_EQ(run.WaitForExit(), 0);
}

TEST_F(SettingsOptionTest, ABadTextIsRefusedNamingItsBadPartWithNothingOpened) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"9600,x,8,1", "\"x\" is not a parity (n, e, o, m, s)"},
      {"9600,none", "\"none\" is not a parity (n, e, o, m, s)"},
      {"96OO,n,8,1", "\"96OO\" is not a speed (baud, such as 9600 or 230400)"},
      {"0", "\"0\" is not a speed"},
      {"4294967296", "\"4294967296\" is not a speed"},
      {"-9600", "\"-9600\" is not a speed"},
      {"9600,n,9,1", "\"9\" is not a number of data bits (5, 6, 7, 8)"},
      {"9600,n,8,3", "\"3\" is not a number of stop bits (1, 2)"},
      {"9600,n,8,1,xx", "\"xx\" is not an option (rs, cs, ds, cd with milliseconds up to 65535, lf, pe, td)"},
      {"9600,n,8,1,p", "\"p\" is not an option"},
      {"9600,n,8,1,cs1000000", "\"cs1000000\" is not an option"},
      {"9600,n,8,1,rs5", "\"rs5\" is not an option"},
      {"9600,n,8,1,,pe", "an option is empty"},
      {"9600,n,8,1,", "an option is empty"},
  };
  for (const auto& [settings, said] : cases) {
    SCOPED_TRACE(settings);
    ScanpipeProcess run({.arguments = {"-n", "1", "-s", settings, device_.slaveName(), "scan.txt"},
                         .workingDirectory = folder_});
    EXPECT_EQ(run.WaitForExit(), 2);
    EXPECT_TRUE(run.terminal().received().starts_with("scanpipe: --settings: " + said)) << run.terminal().received();
    EXPECT_TRUE(fs::is_empty(folder_)) << "the destination was not made";
  }
  // What the run time's parser takes passes: a number above 65535 is taken as 65535, the digit that
  // goes over included, even when the digits before it make 65535 exactly.
  ScanpipeProcess run({.arguments = {"-s", "9600,n,8,1,cs655350,rs,ds,cd", device_.slaveName(), "scan.txt"},
                       .workingDirectory = folder_});
  ASSERT_TRUE(device_.WaitUntilClaimed(kPromptly));
  device_.Write("1\r");
  EXPECT_EQ(run.WaitForExit(), 0);
}

}  // namespace
}  // namespace scanpipe::testing
