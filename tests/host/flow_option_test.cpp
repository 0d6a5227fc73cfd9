// --flow with the real binary: the flow control read back from a pseudo-terminal as the line and
// from the one a real ser2net serves, the requests an RFC 2217 server is sent, and the refusals.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/scripted_com_port_server.h"
#include "tests/host/support/ser2net_server.h"

namespace scanpipe::testing {
namespace {

namespace fs = std::filesystem;
using Accepter = Ser2netServer::Accepter;
using Payload = std::vector<std::uint8_t>;

constexpr tcflag_t kSoftwareFlow = IXON | IXOFF;

struct FlowCase {
  const char* name;
  std::vector<std::string> option;
  bool rtsCts;
  bool xonXoff;
  const char* field;  // what the device's "A^SB^QC" reads as
  Payload outbound;   // the SET-CONTROL requests an RFC 2217 server is sent
  Payload inbound;
};
const FlowCase kFlowCases[] = {
    {"none", {"--flow", "none"}, false, false, "A\x13" "B\x11" "C", {5, 1}, {5, 14}},
    {"rtscts", {"-f", "rtscts"}, true, false, "A\x13" "B\x11" "C", {5, 3}, {5, 16}},
    // XOFF and XON stop and start the line's output: they are the line's, not data.
    {"xonxoff", {"--flow=xonxoff"}, false, true, "ABC", {5, 2}, {5, 15}},
};

std::vector<std::string> Arguments(const FlowCase& c, std::vector<std::string> command) {
  std::vector<std::string> words = c.option;
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

void ExpectFlow(const termios& line, bool rtsCts, bool xonXoff) {
  EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, rtsCts);
  EXPECT_EQ(line.c_iflag & kSoftwareFlow, xonXoff ? kSoftwareFlow : 0u);
}

// The line is found with the other kinds of flow control on, so that what the run sets, and what
// it puts back, cannot be what was there.
TEST(FlowOption, TheLineHasTheFlowControlAskedForAndIsThenPutBackAsFound) {
  for (const FlowCase& c : kFlowCases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal device;
    termios found{};
    ASSERT_EQ(::tcgetattr(device.slave(), &found), 0);
    ::cfsetspeed(&found, B1200);
    found.c_cflag = c.rtsCts ? found.c_cflag & ~CRTSCTS : found.c_cflag | CRTSCTS;
    found.c_iflag = c.xonXoff ? found.c_iflag & ~kSoftwareFlow : found.c_iflag | kSoftwareFlow;
    ASSERT_EQ(::tcsetattr(device.slave(), TCSANOW, &found), 0);

    ScanpipeProcess run({.arguments = Arguments(c, {device.slaveName(), "CON"}), .standardOutput = StandardOutput::kPipe});
    ASSERT_TRUE(device.WaitForSpeed(B9600, kPromptly));  // the open is complete
    termios during{};
    ASSERT_EQ(::tcgetattr(device.slave(), &during), 0);
    ExpectFlow(during, c.rtsCts, c.xonXoff);
    device.Write("A\x13" "B\x11" "C\r");
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
    EXPECT_EQ(run.piped(), std::string(c.field) + "\r\n");
    termios after{};
    ASSERT_EQ(::tcgetattr(device.slave(), &after), 0);
    ExpectFlow(after, !c.rtsCts, !c.xonXoff);
    EXPECT_EQ(::cfgetospeed(&after), B1200);
  }
}

// A driver may take the call and keep what it cannot do off (an adapter without the lines): the
// flow control's set is made to succeed without reaching the driver, and the read-back shows it.
TEST(FlowOption, ADriverThatDropsTheFlowControlGives68WithTheCauseAndTheLineAsFound) {
  constexpr const char* kStrace = "/usr/bin/strace";
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace to keep the setting from the driver";
  PseudoTerminal device;
  const fs::path trace = fs::temp_directory_path() / ("scanpipe-flow-trace-" + std::to_string(::getpid()));
  auto traced = [&](std::vector<std::string> tracing) {
    ScanpipeRun run{.arguments = {"-f", "rtscts", device.slaveName(), "CON"}, .standardOutput = StandardOutput::kPipe};
    run.wrapper = {kStrace, "-f", "-qq", "-e", "trace=ioctl"};
    run.wrapper.insert(run.wrapper.end(), tracing.begin(), tracing.end());
    // A leak check cannot run under a tracer: in a sanitized build it would end the run instead.
    run.environment["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    return std::make_unique<ScanpipeProcess>(run);
  };
  {
    auto run = traced({"-o", trace.string()});
    ASSERT_TRUE(device.WaitForSpeed(B9600, kPromptly));
    device.Write("1\r");
    ASSERT_EQ(run->WaitForExit(), 0) << run->Screen();
  }
  // Which of the run's ioctls is the set that asks for CRTSCTS.
  int flowSet = 0;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" ioctl(") == std::string::npos) continue;
    ++flowSet;
    if (line.find("TCSETS,") != std::string::npos && line.find("CRTSCTS") != std::string::npos) break;
  }
  ASSERT_TRUE(lines) << "no TCSETS with CRTSCTS in the traced run";
  fs::remove(trace);

  termios before{};
  ASSERT_EQ(::tcgetattr(device.slave(), &before), 0);
  auto run = traced({"-o", "/dev/null", "-e", "inject=ioctl:retval=0:when=" + std::to_string(flowSet)});
  EXPECT_EQ(run->WaitForExit(), 68);
  EXPECT_NE(run->Screen().find("scanpipe: COM1 is " + device.slaveName() + ": the driver does not take RTS/CTS flow "
                               "control\n"),
            std::string::npos)
      << run->Screen();
  termios after{};
  ASSERT_EQ(::tcgetattr(device.slave(), &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST(FlowOption, ABadValueIsRefusedBeforeAnythingOpens) {
  const fs::path folder = fs::temp_directory_path() / ("scanpipe-flow-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  PseudoTerminal device;
  termios before{};
  ASSERT_EQ(::tcgetattr(device.slave(), &before), 0);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-f", "hard"}, "hard"}, {{"--flow=RTSCTS"}, "RTSCTS"}, {{"--flow="}, ""}};
  for (const auto& [option, value] : cases) {
    SCOPED_TRACE(value);
    std::vector<std::string> words = option;
    words.insert(words.end(), {"-n", "1", device.slaveName(), "scan.txt"});
    ScanpipeProcess run({.arguments = words, .workingDirectory = folder});
    EXPECT_EQ(run.WaitForExit(), 2);
    EXPECT_TRUE(run.Screen().starts_with("scanpipe: --flow wants none, rtscts or xonxoff, not \"" + value + "\""))
        << run.Screen();
    EXPECT_TRUE(fs::is_empty(folder)) << "the destination was not made";
    termios now{};
    ASSERT_EQ(::tcgetattr(device.slave(), &now), 0);
    EXPECT_EQ(now.c_lflag, before.c_lflag) << "the line was not claimed";
  }
  fs::remove_all(folder);
}

// ser2net applies the request to the device it serves; it was found with the other kinds on.
TEST(FlowOption, Ser2netSetsTheServedDeviceAsAsked) {
  REQUIRE_SERVER(Ser2netServer::Available(), "ser2net");
  for (const FlowCase& c : kFlowCases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal device;
    WatchInputFlush(device.master());
    Ser2netServer server(device.slaveName(), Accepter::kRfc2217,
                         {.lineSettings = c.xonXoff ? "9600n81,rtscts" : "9600n81,xonxoff"});
    ScanpipeProcess run({.arguments = Arguments(c, {server.url(), "CON"}), .standardOutput = StandardOutput::kPipe});
    // The flow control is answered before the format, and the open's purge follows the format.
    ASSERT_TRUE(WaitUntilInputFlushed(device.master(), kPromptly));
    termios during{};
    ASSERT_EQ(::tcgetattr(device.slave(), &during), 0);
    ExpectFlow(during, c.rtsCts, c.xonXoff);
    device.Write("7\r");
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
    EXPECT_EQ(run.piped(), "7\r\n");
  }
}

TEST(FlowOption, AnRfc2217ServerIsAskedForBothWaysBeforeTheFormat) {
  for (const FlowCase& c : kFlowCases) {
    SCOPED_TRACE(c.name);
    ScriptedComPortServer server;
    ScanpipeProcess run({.arguments = Arguments(c, {server.url(), "CON"}), .standardOutput = StandardOutput::kPipe});
    ASSERT_TRUE(server.ServeOpen(kPromptly));
    server.SendData("7\r");
    ASSERT_TRUE(server.ServeUntilClosed(kPromptly));
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
    const auto& sent = server.requests();
    const auto at = [&](const Payload& request) { return std::find(sent.begin(), sent.end(), request) - sent.begin(); };
    const auto firstFormat = at(Payload{1, 0x00, 0x00, 0x25, 0x80});
    EXPECT_LT(at(c.outbound), firstFormat) << ::testing::PrintToString(sent);
    EXPECT_LT(at(c.inbound), firstFormat) << ::testing::PrintToString(sent);
  }
}

TEST(FlowOption, APortThatCannotHaveItGives68WithTheCause) {
  struct Case {
    const char* name;
    ScriptedComPortServer::Behaviour behaviour;
    const char* flow;
    std::string cause;  // after "COM1 is URL: "
  };
  const Case cases[] = {
      {"kept", {.keptFlow = 1}, "rtscts", "the server's port did not take RTS/CTS flow control"},
      {"unanswered", {.ignoreFlowSettings = true}, "xonxoff",
       "the server does not answer the request for XON/XOFF flow control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedComPortServer server(c.behaviour);
    ScanpipeProcess run({.arguments = {"--flow", c.flow, server.url(), "CON"}, .standardOutput = StandardOutput::kPipe});
    EXPECT_FALSE(server.ServeOpen(kPromptly)) << "no purge: the port did not open";
    EXPECT_EQ(run.WaitForExit(), 68);
    EXPECT_NE(run.Screen().find("scanpipe: COM1 is " + server.url() + ": " + c.cause + "\n"), std::string::npos)
        << run.Screen();
  }
  // Raw bytes carry no settings at all; nothing is connected to find that out.
  ScanpipeProcess run({.arguments = {"-f", "rtscts", "socket://127.0.0.1:9", "CON"}, .standardOutput = StandardOutput::kPipe});
  EXPECT_EQ(run.WaitForExit(), 68);
  EXPECT_NE(run.Screen().find("scanpipe: COM1 is socket://127.0.0.1:9: a raw TCP port cannot be set to RTS/CTS flow "
                              "control (rfc2217:// can)\n"),
            std::string::npos)
      << run.Screen();
}

}  // namespace
}  // namespace scanpipe::testing
