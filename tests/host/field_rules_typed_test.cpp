// What --gs1 delivers, typed into a window on Xvfb: the human form in the device form's one-field
// run, and the field as it came in a capture, its GS typed as the key --key-control names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/x11_receiver_process.h"
#include "tests/host/support/xvfb_server.h"

namespace scanpipe::testing {
namespace {

constexpr auto kBound = std::chrono::seconds(20);
const std::string kGs1Field = "]C1010950600013435217201225\x1d" "10ABC123";

class FieldRulesTypedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = XvfbServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    server_ = std::make_unique<XvfbServer>();
  }
  ScanpipeRun Run(std::vector<std::string> arguments) const {
    return {.arguments = std::move(arguments),
            .environment = {{"SCANPIPE_COM1", device_.slaveName()}, {"DISPLAY", server_->display()},
                            {"WAYLAND_DISPLAY", ""}}};
  }

  PseudoTerminal device_;
  std::unique_ptr<XvfbServer> server_;
};

TEST_F(FieldRulesTypedTest, TheChosenFormatIsTyped) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string typed;
  } cases[] = {
      {"human, one field", {"--keys=x11", "--gs1", device_.slaveName(), "KYB"}, "(01)09506000134352(17)201225(10)ABC123\r"},
      {"bracketed-raw, GS as ctrl+bracketright",
       {"--keys=x11", "--key-control", "ctrl+bracketright", "--gs1", "--gs1-format", "bracketed-raw", "-n", "1", "COM1,KYB"},
       kGs1Field + "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    X11ReceiverProcess receiver(server_->display());
    ScanpipeProcess run(Run(c.arguments));
    ASSERT_TRUE(device_.WaitUntilClaimed(kBound));
    const std::string bytes = kGs1Field + "\r";
    ASSERT_EQ(::write(device_.master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(run.WaitForExit(kBound), 0) << run.terminal().received();
    EXPECT_EQ(receiver.Settled(), c.typed);
  }
}

}  // namespace
}  // namespace scanpipe::testing
