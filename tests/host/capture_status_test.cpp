// A capture's status lines with the real binary: on a terminal it says what it waits on once the
// port is open and, at its end, how many records went where; -q, or a standard error that is a
// file or a pipe, leaves only the diagnostics; the plain one-field run says nothing of the kind.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/capture_status.h"
#include "core/text.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/scripted_com_port_server.h"

namespace scanpipe::testing {
namespace {

namespace fs = std::filesystem;

class CaptureStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("scanpipe-status-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Contents(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Until the capture's file holds `text`, the run ends or the bound passes.
  void WaitUntilWritten(ScanpipeProcess& run, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (Contents(folder_ / "scan.txt") != text && !run.HasExited() && std::chrono::steady_clock::now() < deadline) {
      ::usleep(2'000);
    }
  }

  PseudoTerminal device_;
  fs::path folder_;
};

TEST_F(CaptureStatusTest, OnATerminalItSaysWhatItWaitsOnAndAtTheEndHowManyRecordsWentWhere) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // the device's path stands at "DEVICE"
    bool stop;                           // ended by Ctrl+C rather than its count
    const char* sent;                    // by the device once the port is open
    const char* file;                    // what scan.txt holds when Ctrl+C is typed
    std::string waiting;
    std::string ended;
  };
  const std::vector<Case> cases = {
      {"until stopped", {"-n", "0", "DEVICE", "scan.txt"}, true, "12\r34\r", "12\r\n34\r\n",
       "COM1 is DEVICE at 9600 8N1; waiting for fields, Ctrl+C ends", "2 records written to scan.txt"},
      {"settings and flow",
       {"-n", "2", "-s", "4800,e,7", "--flow", "xonxoff", "-p", "COM2=DEVICE", "COM2,CON"},
       false, "12\r34\r", "",
       "COM2 is DEVICE at 4800 7E1 with XON/XOFF flow control; waiting for 2 fields, Ctrl+C ends",
       "2 records written to standard output"},
      {"one field to the screen", {"-n", "1", "-w", "DEVICE"}, false, "12\r34\r", "",
       "COM1 is DEVICE at 9600 8N1; waiting for 1 field, Ctrl+C ends", "1 record written to the screen"},
      {"stopped before a field", {"-n", "0", "DEVICE", "scan.txt"}, true, "", "",
       "COM1 is DEVICE at 9600 8N1; waiting for fields, Ctrl+C ends", "0 records written to scan.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal device;
    fs::remove(folder_ / "scan.txt");
    std::vector<std::string> arguments = c.arguments;
    for (std::string& word : arguments) {
      if (const std::size_t at = word.find("DEVICE"); at != std::string::npos) word.replace(at, 6, device.slaveName());
    }
    ScanpipeProcess run({.arguments = arguments, .standardOutput = StandardOutput::kPipe, .workingDirectory = folder_});
    std::string waiting = c.waiting;
    waiting.replace(waiting.find("DEVICE"), 6, device.slaveName());
    // Said once the port is open, before anything was sent.
    ASSERT_TRUE(run.terminal().ReadUntilContains("scanpipe: " + waiting + "\n", kPromptly)) << run.terminal().received();
    if (*c.sent != 0) device.Write(c.sent);
    if (c.stop) {
      WaitUntilWritten(run, c.file);
      run.Signal(SIGINT);
    }
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
    const std::string screen = run.Screen();
    EXPECT_NE(screen.find("scanpipe: " + c.ended + "\n"), std::string::npos) << screen;
    EXPECT_LT(screen.find(waiting), screen.find(c.ended)) << screen;
  }
}

// A network port is named by its URL.
TEST_F(CaptureStatusTest, ANetworkPortIsNamedByItsUrl) {
  ScriptedComPortServer server;
  ScanpipeProcess run({.arguments = {"-n", "1", server.url(), "CON"}, .standardOutput = StandardOutput::kPipe});
  ASSERT_TRUE(server.ServeOpen(kPromptly));
  server.SendData("7\r");
  ASSERT_TRUE(server.ServeUntilClosed(kPromptly));
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_NE(run.Screen().find("scanpipe: COM1 is " + server.url() + " at 9600 8N1; waiting for 1 field, Ctrl+C ends\n"),
            std::string::npos)
      << run.Screen();
}

// Whoever reads a file, a pipe or a quiet run's terminal gets the diagnostics alone.
TEST_F(CaptureStatusTest, QuietOrOffATerminalOnlyTheDiagnosticsRemain) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool errorToFile;
    bool errorToPipe;
  };
  const Case cases[] = {
      {"-q", {"-q"}, false, false},
      {"--quiet", {"--quiet"}, false, false},
      {"standard error a file", {}, true, false},
      {"standard error a pipe", {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal device;
    fs::remove(folder_ / "scan.txt");
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-n", "0", device.slaveName(), "scan.txt"});
    const fs::path errors = folder_ / "errors.txt";
    std::ofstream{errors};
    ScanpipeProcess run({.arguments = arguments,
                         .workingDirectory = folder_,
                         .standardErrorFile = c.errorToFile ? errors : fs::path(),
                         .standardErrorPipe = c.errorToPipe});
    ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
    device.Write("12\r3");  // the 3 is cut off by the stop: a diagnostic says so
    WaitUntilWritten(run, "12\r\n");
    run.Signal(SIGINT);
    EXPECT_EQ(run.WaitForExit(), 0);
    const std::string said = c.errorToFile ? Contents(errors) : c.errorToPipe ? run.errorPiped() : run.Screen();
    EXPECT_NE(said.find("scanpipe: a field cut off by the stop was not written"), std::string::npos) << said;
    for (const std::string& text : {run.Screen(), said}) {
      EXPECT_EQ(text.find("waiting for"), std::string::npos) << text;
      EXPECT_EQ(text.find("written to"), std::string::npos) << text;
    }
    fs::remove(errors);
  }
}

TEST(CaptureStatusText, TheLineFormatAsOtherSerialProgramsShowIt) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "9600 8N1"}, {"1200,o,7,2", "1200 7O2"}, {",m", "9600 8M1"},  {",,,2", "9600 8N2"},
      {"230400", "230400 8N1"},   {"4800,S,5,1,pe", "4800 5S1"}, {"09600,e,07", "9600 7E1"},
  };
  for (const auto& [settings, text] : cases) EXPECT_EQ(app::LineFormatText(settings), text) << settings.value_or("none");
}

TEST(CaptureStatusText, TheDestinationAsAUserKnowsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CONS:", "standard output"}, {"SCRN:", "the screen"}, {"KYBD:", "the focused application"}, {"LPT1:", "LPT1:"},
      {"CAF\x90.TXT", "CAF\xC3\x89.TXT"},     // code page 437's É, in UTF-8
      {"A\x1B[2J.TXT", "A\\x1b[2J.TXT"},  // a control character cannot reach the terminal
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(app::DestinationText(TextOf(name)), text) << name;
}

// A one-field run, the program's own or shaped by options without -n, says nothing of the kind.
TEST_F(CaptureStatusTest, AOneFieldRunSaysNothingOfItsOwn) {
  struct Case {
    std::vector<std::string> options;
    const char* screen;
  };
  const Case cases[] = {
      {{}, "12\r\n"},  // the field on the screen
      {{"-s", "9600", "-f", "rtscts"}, "12\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.size());
    PseudoTerminal device;
    std::vector<std::string> arguments = c.options;
    arguments.push_back(device.slaveName());
    ScanpipeProcess run({.arguments = arguments});
    ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
    device.Write("12\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(run.Screen(), c.screen);
  }
}

}  // namespace
}  // namespace scanpipe::testing
