// The device named in place of COMn, with the real binary: a path or a URL for COM1, the
// destination after it, and a word that cannot be a device refused before anything opens.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

TEST(DeviceWordTest, ThePathOrUrlMapsCom1AndTheRestIsTheCom1Command) {
  struct Case {
    std::vector<std::string> words;
    std::string device;                     // COM1's, or empty: no mapping made
    std::vector<std::string> commandWords;  // as the program reads them
    std::string typed;                      // the destination opened as typed; empty: none
  };
  const std::vector<Case> cases = {
      {{"/dev/ttyUSB0", "scan.txt"}, "/dev/ttyUSB0", {"COM1,scan.txt"}, "scan.txt"},
      {{"/dev/ttyUSB0"}, "/dev/ttyUSB0", {"COM1"}, ""},
      {{"./pty", "a", "b.txt"}, "./pty", {"COM1,a b.txt"}, "a b.txt"},
      // What the command line cannot carry whole stands in the program's name as "_".
      {{"/dev/ttyUSB0", "a,b*\xd0\xa1.txt"}, "/dev/ttyUSB0", {"COM1,a_b__.txt"}, "a,b*\xd0\xa1.txt"},
      // Device names only as the whole word, in any case.
      {{"-p", "COM1=/dev/other", "/dev/ttyACM0", "CON"}, "/dev/ttyACM0", {"COM1,CON"}, ""},
      {{"/dev/ttyUSB0", "nul"}, "/dev/ttyUSB0", {"COM1,nul"}, ""},
      {{"/dev/ttyUSB0", "con.txt"}, "/dev/ttyUSB0", {"COM1,con.txt"}, "con.txt"},
      {{"rfc2217://localhost:2000", "LPT1"}, "rfc2217://localhost:2000", {"COM1,LPT1"}, ""},
      {{"socket://[::1]:7"}, "socket://[::1]:7", {"COM1"}, ""},
      {{"COM2,scan.txt"}, "", {"COM2,scan.txt"}, ""},
      {{"com5"}, "", {"com5"}, ""},  // the DOS form's, for its usage screen
      {{"LPT1,x"}, "", {"LPT1,x"}, ""},
      {{"dev/x,y"}, "", {"dev/x,y"}, ""},  // a comma: the DOS form's, whatever else it holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const app::ParsedOptions parsed = app::ParseCommandOptions(c.words);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.commandWords, c.commandWords);
    EXPECT_EQ(parsed.options.typedDestination, c.typed);
    if (c.device.empty()) {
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
  fs::create_symlink(device.slaveName(), folder_ / "scanner");
  for (const std::string& path : {device.slaveName(), std::string("./scanner")}) {
    SCOPED_TRACE(path);
    fs::remove(folder_ / "scan.txt");
    // COM1's own mapping names a device that is not there: the word is what counts.
    ScanpipeProcess run({.arguments = {path, "scan.txt"}, .workingDirectory = folder_});
    ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
    device.Write("4006381333931\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(Contents("scan.txt"), "4006381333931\r\n");
  }
  // No destination: the screen.
  ScanpipeProcess screen({.arguments = {"-n", "1", "./scanner"}, .workingDirectory = folder_});
  ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
  device.Write("42\r");
  EXPECT_EQ(screen.WaitForExit(), 0);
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

// The device form's destination is a Linux name: case kept, any UTF-8 name, relative to the
// current folder or absolute, no DOS device name inside it; a device name as the whole word
// keeps its meaning.
TEST_F(DeviceWordRun, TheDestinationIsOpenedAsTyped) {
  PseudoTerminal device;
  fs::create_directories(folder_ / "\xd0\xa1\xd0\xba\xd0\xb0\xd0\xbd\xd1\x8b");
  fs::create_directories(folder_ / "sub");
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"scans.log", "scans.log"},
      {"\xd0\xa1\xd0\xba\xd0\xb0\xd0\xbd\xd1\x8b/\xe2\x82\xac.log", "\xd0\xa1\xd0\xba\xd0\xb0\xd0\xbd\xd1\x8b/\xe2\x82\xac.log"},
      {"sub/../con.txt", "con.txt"},
      {"a,b.txt", "a,b.txt"},
      {"sub/nul", "sub/nul"},
      {(folder_ / "Abs.Log").string(), "Abs.Log"},
  };
  for (const auto& [destination, file] : cases) {
    SCOPED_TRACE(destination);
    ScanpipeProcess run({.arguments = {"-n", "1", device.slaveName(), destination}, .workingDirectory = folder_});
    ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
    device.Write("4006381333931\r");
    EXPECT_EQ(run.WaitForExit(), 0) << run.terminal().received();
    EXPECT_EQ(Contents(file), "4006381333931\r\n");
  }
  // A name that cannot be opened is named as typed in the cause line.
  ScanpipeProcess missing({.arguments = {"-n", "1", device.slaveName(), "nowhere/Scan.log"},
                           .workingDirectory = folder_,
                           .standardErrorPipe = true});
  EXPECT_EQ(missing.WaitForExit(), 76);
  EXPECT_EQ(missing.errorPiped(), "scanpipe: nowhere/Scan.log: No such file or directory\n");

  // A device name as the whole word: nothing reaches a file.
  ScanpipeProcess run({.arguments = {device.slaveName(), "NUL"}, .workingDirectory = folder_});
  ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
  device.Write("7\r");
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_FALSE(fs::exists(folder_ / "NUL"));
  EXPECT_FALSE(fs::exists(folder_ / "nul"));
}

// A word that names a character device, a pipe or a socket by any path is the device; a path that
// names none is one line on standard error, not the DOS form's usage screen.
TEST_F(DeviceWordRun, ARelativePathToADeviceIsTheDeviceAndAnyOtherWordOneLine) {
  PseudoTerminal device;
  fs::create_directories(folder_ / "dev");
  fs::create_symlink(device.slaveName(), folder_ / "dev" / "scanner");
  ScanpipeProcess found({.arguments = {"dev/scanner", "scan.txt"}, .workingDirectory = folder_});
  ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
  device.Write("42\r");
  EXPECT_EQ(found.WaitForExit(), 0);
  EXPECT_EQ(Contents("scan.txt"), "42\r\n");

  for (const std::string word : {"dev/missing", "../dev", "dev/"}) {
    SCOPED_TRACE(word);
    ScanpipeProcess run({.arguments = {word}, .workingDirectory = folder_, .standardErrorPipe = true});
    EXPECT_EQ(run.WaitForExit(), 2);
    const std::string said = run.errorPiped();
    EXPECT_TRUE(said.starts_with("scanpipe: \"" + word + "\" (")) << said;
    EXPECT_NE(said.find("is neither DEVICE"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(run.terminal().received().find("COM"), std::string::npos) << "no usage screen";
  }
}

}  // namespace
}  // namespace scanpipe::testing
