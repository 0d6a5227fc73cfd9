// The cause line after a run-time error that the host had no failure of its own to explain, with
// the real binary on a pseudo-terminal: each error, how it is provoked, the words that name it.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

namespace fs = std::filesystem;

class ErrorCauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs running at the same time out of each
    // other's folders.
    folder_ = fs::temp_directory_path() / ("scanpipe-error-cause-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(ErrorCauseTest, EachErrorIsFollowedByALineNamingItsCause) {
  struct Case {
    const char* name;
    std::vector<std::string> options;  // before the device
    std::string destination;
    std::function<void(std::unique_ptr<PseudoTerminal>&)> device;  // what the device does once claimed
    int error;
    std::string cause;
  };
  const auto sends = [](std::string bytes) {
    return [bytes](std::unique_ptr<PseudoTerminal>& device) { device->Write(bytes); };
  };
  const auto nothing = [](std::unique_ptr<PseudoTerminal>&) {};
  const std::vector<Case> cases = {
      {"TimeOut", {"-t", "0.3"}, "scan.txt", nothing, 24, "no field within 0.3 s"},
      // A wildcard is the DOS form's fault: the device form's names are Linux ones.
      {"Wildcard", {}, "COM1,a*.txt", sends("1\r"), 64, "\"A*.TXT\" holds a wildcard (* or ?)"},
      {"QuestionMark", {}, "COM1,a?.txt", sends("1\r"), 64, "\"A?.TXT\" holds a wildcard (* or ?)"},
      {"EmptyDestination", {}, "", sends("1\r"), 64, "the destination is empty (nothing after the comma)"},
      {"LongName", {}, "COM1," + std::string(256, 'n'), sends("1\r"), 64, "the destination's name is longer than 255 bytes"},
      {"EndOfFileFirst", {}, "scan.txt", sends("\x1A" "42\r"), 62, "the field starts with a 1Ah byte"},
      {"Keyboard", {}, "KYB", sends("1\r"), 54, "the destination takes no output (KYB is the keyboard): add --keys to type the field"},
      {"LongField", {}, "scan.txt", sends(std::string(32'751, 'x') + "\r"), 15, "the field is longer than 32,750 bytes"},
      // The cable pulled: the other side of the pseudo-terminal goes.
      {"DeviceGone", {}, "scan.txt", [](std::unique_ptr<PseudoTerminal>& device) { device.reset(); }, 57,
       "the device went away (hang-up)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_unique<PseudoTerminal>();
    const std::string path = device->slaveName();
    std::vector<std::string> arguments = c.options;
    if (c.destination.starts_with("COM1,")) {
      arguments.insert(arguments.end(), {"-p", "COM1=" + path, c.destination});
    } else {
      arguments.push_back(path);
      arguments.push_back(c.destination);
    }
    ScanpipeProcess run({.arguments = arguments, .workingDirectory = folder_});
    ASSERT_TRUE(device->WaitUntilClaimed(kPromptly));
    // The line's settings taken too: a device gone while they are being set is another error (68).
    ASSERT_TRUE(device->WaitForSpeed(B9600, kPromptly));
    c.device(device);
    EXPECT_EQ(run.WaitForExit(), c.error);
    const std::string said = run.terminal().received();
    const std::size_t report = said.find("Error " + std::to_string(c.error) + " at pgm-ctr: ");
    const std::size_t cause = said.find("scanpipe: ");
    EXPECT_NE(report, std::string::npos) << said;
    EXPECT_NE(said.find(c.cause), std::string::npos) << said;
    EXPECT_LT(report, cause) << said;
    EXPECT_EQ(said.find('\n', cause), said.size() - 1) << "one line, the last: " << said;
  }
}

}  // namespace
}  // namespace scanpipe::testing
