// The device named in place of COMn, with the real binary: a path or a URL for COM1, the
// destination after it, and a word that cannot be a device refused before anything opens.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_options.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/ser2net_server.h"

namespace scanpipe::testing {
namespace {

namespace fs = std::filesystem;

// Runs the parser in this process, without opening a device. A leading device word becomes COM1's
// mapping, and the word after it is joined to COM1 by a comma: ./pty, a, b.txt gives "COM1,a" and
// leaves "b.txt" a word of its own. Where -p maps COM1 as well, the device word replaces that
// mapping.
TEST(DeviceWordTest, ThePathOrUrlMapsCom1AndTheRestIsTheCom1Command) {
  struct Case {
    std::vector<std::string> words;
    std::string device;                     // COM1's, or empty: no mapping made
    std::vector<std::string> commandWords;  // as the program reads them
  };
  const std::vector<Case> cases = {
      {{"/dev/ttyUSB0", "scan.txt"}, "/dev/ttyUSB0", {"COM1,scan.txt"}},
      {{"/dev/ttyUSB0"}, "/dev/ttyUSB0", {"COM1"}},
      {{"./pty", "a", "b.txt"}, "./pty", {"COM1,a", "b.txt"}},
      {{"-p", "COM1=/dev/other", "/dev/ttyACM0", "CON"}, "/dev/ttyACM0", {"COM1,CON"}},
      {{"rfc2217://localhost:2000", "LPT1"}, "rfc2217://localhost:2000", {"COM1,LPT1"}},
      {{"socket://[::1]:7"}, "socket://[::1]:7", {"COM1"}},
      {{"COM2,scan.txt"}, "", {"COM2,scan.txt"}},
      {{"ttyUSB0", "scan.txt"}, "", {"ttyUSB0", "scan.txt"}},  // no / or ./: the DOS command
      {{"../ttyUSB0"}, "", {"../ttyUSB0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const app::ParsedOptions parsed = app::ParseCommandOptions(c.words);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.commandWords, c.commandWords);
    if (c.device.empty()) {
      // Counted rather than looked up: a word that is no device must leave COM1 without an entry,
      // not with an empty one.
      EXPECT_EQ(parsed.options.portDevices.count(1), 0u);
    } else {
      EXPECT_EQ(parsed.options.portDevices.at(1), c.device);
    }
  }
}

class DeviceWordRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("scanpipe-device-word-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Takes a path relative to the test's folder. A file that is missing reads as an empty string,
  // so a run that wrote nothing fails the comparison.
  std::string Contents(const fs::path& file) const {
    std::ifstream in(folder_ / file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

TEST_F(DeviceWordRun, AnAbsoluteOrRelativePathIsTheDeviceAndTheFieldReachesTheDestination) {
  PseudoTerminal device;
  // The link gives the terminal a second name, relative to the run's working folder, so one device
  // serves both forms of path.
  fs::create_symlink(device.slaveName(), folder_ / "scanner");
  for (const std::string& path : {device.slaveName(), std::string("./scanner")}) {
    SCOPED_TRACE(path);
    // Without this the second round could pass on the file the first one left, since both send the
    // same field.
    fs::remove(folder_ / "SCAN.TXT");
    // COM1's own mapping names a device that is not there: the word is what counts.
    ScanpipeProcess run({.arguments = {path, "scan.txt"}, .workingDirectory = folder_});
    // The field is sent once the run has claimed the terminal, so that it cannot arrive before
    // there is a reader.
    ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
    device.Write("4006381333931\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(Contents("SCAN.TXT"), "4006381333931\r\n");
  }
  // No destination: the screen.
  ScanpipeProcess screen({.arguments = {"-n", "1", "./scanner"}, .workingDirectory = folder_});
  ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
  device.Write("42\r");
  EXPECT_EQ(screen.WaitForExit(), 0);
  // The terminal may carry other output around the field, so the digits are searched for instead
  // of comparing the whole text.
  EXPECT_NE(screen.terminal().received().find("42"), std::string::npos) << screen.terminal().received();
}

TEST_F(DeviceWordRun, ANetworkPortsUrlIsTheDevice) {
  if (!Ser2netServer::Available()) GTEST_SKIP() << "ser2net cannot run here";
  PseudoTerminal device;
  Ser2netServer server(device.slaveName(), Ser2netServer::Accepter::kRfc2217);
  // Must come before the run starts: a purge made before the watch was set would be missed, and
  // the wait below would run out.
  WatchInputFlush(device.master());  // the client's purge says its port is open
  ScanpipeProcess run({.arguments = {server.url(), "CON"}, .standardOutput = StandardOutput::kPipe});
  ASSERT_TRUE(WaitUntilInputFlushed(device.master(), kPromptly));
  device.Write("77\r");
  EXPECT_EQ(run.WaitForExit(), 0);
  // On a pipe the output can be compared whole: the carriage return that ends the field comes out
  // as a full line end, CR LF.
  EXPECT_EQ(run.piped(), "77\r\n");
}

TEST_F(DeviceWordRun, AWordThatCannotBeADeviceOrAnOptionAfterItIsRefusedBeforeAnythingOpens) {
  PseudoTerminal device;
  // An unknown scheme, a URL without its port, and an option after the destination. The last uses
  // a terminal that exists, so the refusal can come from the option's place alone.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"tcp://localhost:2000", "scan.txt"}, "scanpipe: \"tcp://localhost:2000\" is not a device: DEVICE is "},
      {{"rfc2217://localhost", "scan.txt"}, "scanpipe: \"rfc2217://localhost\" is not a device: DEVICE is "},
      {{device.slaveName(), "scan.txt", "-n", "0"}, "scanpipe: options go before DEVICE [DESTINATION]: \"-n\""},
  };
  for (const auto& [arguments, said] : cases) {
    SCOPED_TRACE(arguments.front());
    ScanpipeProcess run({.arguments = arguments, .workingDirectory = folder_});
    EXPECT_EQ(run.WaitForExit(), 2);
    // Fixes how the message starts, which also shows that nothing was printed before it; the
    // wording after that may change.
    EXPECT_TRUE(run.terminal().received().starts_with(said)) << run.terminal().received();
    EXPECT_TRUE(fs::is_empty(folder_));
  }
}

}  // namespace
}  // namespace scanpipe::testing
