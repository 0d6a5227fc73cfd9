// A line error in a capture, notified over RFC 2217 as a real line would raise it: the field it
// hit is dropped and said so, and the capture goes on.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/host/serial/uucp_lock.h"
#include "platform/uart8250_registers.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/scripted_com_port_server.h"

namespace scanpipe::testing {
namespace {

namespace lsr = platform::uart::lsr;

using CaptureLineErrorTest = CaptureFixture;

TEST_F(CaptureLineErrorTest, TheFieldALineErrorHitIsDroppedAndTheCaptureGoesOn) {
  struct Case {
    const char* what;
    std::uint8_t lineState;
    const char* before;  // sent before the error
    const char* said;
  };
  const Case cases[] = {
      {"a framing error mid-field", lsr::kFramingError, "A1\rB",
       "scanpipe: a framing error on the line: the field it hit was not written (3 bytes dropped)\n"},
      {"a parity error with pe mid-field", lsr::kParityError, "A1\rB",
       "scanpipe: a parity error on the line: the field it hit was not written (2 bytes dropped)\n"},
      {"a break between fields", lsr::kBreak, "A1\r",
       "scanpipe: a break on the line: between fields, nothing dropped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedComPortServer server;
    ScanpipeRun arguments = RunWith({"-s", "9600,n,8,1,pe", "-n", "2", "COM1,scan.txt"});
    arguments.environment = {{"SCANPIPE_COM1", server.url()}};
    ScanpipeProcess run(arguments);
    ASSERT_TRUE(server.ServeOpen(kPromptly));
    server.SendData(c.before);
    ASSERT_TRUE(WaitUntilFileHolds("A1\r\n"));
    server.SendLineState(c.lineState);
    server.SendData(std::string(c.lineState == lsr::kBreak ? "" : "C\r") + "D2\r");
    EXPECT_TRUE(server.ServeUntilClosed(kPromptly));
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(File(), "A1\r\nD2\r\n");
    EXPECT_EQ(errors(), c.said);
  }
}

// A one-field run with options is no capture: its line error is error 57, as for the DOS run;
// -r waits for a device that went away, not past a line error.
TEST_F(CaptureLineErrorTest, AOneFieldRunWithOptionsKeepsError57) {
  for (const char* option : {"--lf", "-r"}) {
    SCOPED_TRACE(option);
    ScriptedComPortServer server;
    ScanpipeRun arguments = RunWith({option, "COM1,scan.txt"});
    arguments.environment = {{"SCANPIPE_COM1", server.url()}};
    ScanpipeProcess run(arguments);
    ASSERT_TRUE(server.ServeOpen(kPromptly));
    // A network port is the server's to share out: no UUCP lock is taken for it.
    for (const auto& entry : std::filesystem::directory_iterator(host::kUucpLockFolder)) {
      EXPECT_EQ(entry.path().filename().string().find("127.0.0.1"), std::string::npos) << entry.path();
    }
    server.SendData("A");
    server.SendLineState(lsr::kFramingError);
    server.SendData("B\r");
    EXPECT_TRUE(server.ServeUntilClosed(kPromptly));
    EXPECT_EQ(run.WaitForExit(), 57);
    EXPECT_EQ(File(), "");  // opened first, as every run with options opens it, and nothing written
  }
}

}  // namespace
}  // namespace scanpipe::testing
