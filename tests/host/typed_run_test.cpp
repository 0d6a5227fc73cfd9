// The real binary typing what a device sends into the focused window: XTest on Xvfb and a
// virtual keyboard on headless sway, the way chosen by --keys or by the session the run finds.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "platform/host/keys/x11/x11_library.h"
#include "tests/host/support/headless_compositor.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/x11_receiver_process.h"
#include "tests/host/support/xvfb_server.h"

namespace scanpipe::testing {
namespace {

constexpr auto kBound = std::chrono::seconds(20);
// Upper case, '@' and two characters no layout here has all of: the same bytes for each.
const std::string kField = "Aa@e\xE2\x82\xAC\xC3\xBC" "1";

void Send(const PseudoTerminal& device, const std::string& bytes) {
  ASSERT_EQ(::write(device.master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class X11RunTest : public ::testing::TestWithParam<const char*> {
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
  std::string Tool(const std::string& arguments) const { return RunX11Tool(server_->display(), arguments); }

  PseudoTerminal device_;
  std::unique_ptr<XvfbServer> server_;
};

TEST_P(X11RunTest, AFieldFromTheDeviceIsTypedExactlyThenReturn) {
  server_->SetLayout(GetParam());
  // A window slow to read its keys, as on a busy till: it is still reading when the run ends.
  X11ReceiverProcess receiver(server_->display(), {.ignoreMapping = false, .slowMs = 30});
  ScanpipeProcess run(Run({"--keys=x11", "--key-charset", "utf-8", "COM1,KYB"}));
  ASSERT_TRUE(device_.WaitUntilClaimed(kBound));
  Send(device_, kField + "\r");
  EXPECT_EQ(run.WaitForExit(kBound), 0) << run.terminal().received();
  EXPECT_EQ(receiver.WaitFor(kField.size() + 1), kField + "\r");
  EXPECT_EQ(Tool("keys-down"), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, X11RunTest, ::testing::Values("us", "de", "ru"));

// With no --key-charset a UTF-8 scanner's field and a code page 437 one both arrive as sent.
TEST_F(X11RunTest, ByDefaultAFieldIsUtf8WhereItIsAndCodePage437Otherwise) {
  X11ReceiverProcess receiver(server_->display());
  ScanpipeProcess run(Run({"--keys=x11", "-n", "2", "COM1,KYB"}));
  ASSERT_TRUE(device_.WaitUntilClaimed(kBound));
  Send(device_, "caf\xC3\xA9\rcaf\x82\r");
  EXPECT_EQ(run.WaitForExit(kBound), 0) << run.terminal().received();
  EXPECT_EQ(receiver.WaitFor(12), "caf\xC3\xA9\rcaf\xC3\xA9\r");
}

// Only DISPLAY set: the capture types through X11 by itself, each record as it comes, and the
// stop leaves no key held.
TEST_F(X11RunTest, ACaptureTypesEveryRecordAndItsStopLeavesNoKeyDown) {
  X11ReceiverProcess receiver(server_->display());
  ScanpipeProcess run(Run({"-k", "-n", "0", "COM1,KYB"}));
  ASSERT_TRUE(device_.WaitUntilClaimed(kBound));
  Send(device_, "4006381333931\r\n");
  EXPECT_EQ(receiver.WaitFor(14), "4006381333931\r");
  Send(device_, "ABC-42\r");
  EXPECT_EQ(receiver.WaitFor(21), "4006381333931\rABC-42\r");
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(kBound), 0) << run.terminal().received();
  EXPECT_EQ(receiver.Settled(), "4006381333931\rABC-42\r");
  EXPECT_EQ(Tool("keys-down"), "");
}

// Two signals between fields end the run at once, with no word of a field: none was under way.
TEST_F(X11RunTest, TwoSignalsBetweenFieldsSayNothingOfAField) {
  X11ReceiverProcess receiver(server_->display());
  ScanpipeRun settings = Run({"--keys=x11", "-n", "0", "COM1,KYB"});
  settings.standardErrorPipe = true;
  ScanpipeProcess run(std::move(settings));
  ASSERT_TRUE(device_.WaitUntilClaimed(kBound));
  Send(device_, "ABC-42\r");
  EXPECT_EQ(receiver.WaitFor(7), "ABC-42\r");
  run.Signal(SIGTERM);
  run.Signal(SIGINT);
  const std::optional<int> status = run.WaitForExit(kBound);
  EXPECT_TRUE(status == 0 || status == 128 + SIGINT || status == 128 + SIGTERM) << status.value_or(-1);
  EXPECT_EQ(run.errorPiped(), "");
  EXPECT_EQ(Tool("keys-down"), "");
}

// A control byte the user did not say what to do with: the field is refused whole, with the
// character named, and nothing reaches the window.
TEST_F(X11RunTest, AFieldWithAnUntypableCharacterTypesNothingAndSaysWhich) {
  X11ReceiverProcess receiver(server_->display());
  ScanpipeProcess run(Run({"--keys=x11", "COM1,KYB"}));
  ASSERT_TRUE(device_.WaitUntilClaimed(kBound));
  Send(device_, "01\x1D" "123\r");
  const std::optional<int> status = run.WaitForExit(kBound);
  const std::string said = run.terminal().received();
  EXPECT_EQ(status, 5) << said;
  EXPECT_NE(said.find("U+001D (GS)"), std::string::npos) << said;
  EXPECT_EQ(receiver.Settled(), "");
}

// In a capture a field with such a byte is refused alone, named on standard error with its
// bytes escaped, and the fields after it are typed; the end's status says one was refused.
TEST_F(X11RunTest, ACaptureRefusesAnUntypableFieldAloneAndTypesTheNext) {
  X11ReceiverProcess receiver(server_->display());
  ScanpipeRun arguments = Run({"--keys=x11", "-n", "0", "COM1,KYB"});
  arguments.standardErrorPipe = true;
  ScanpipeProcess run(std::move(arguments));
  ASSERT_TRUE(device_.WaitUntilClaimed(kBound));
  Send(device_, "good1\r");
  EXPECT_EQ(receiver.WaitFor(6), "good1\r");
  Send(device_, "bad\x1D\rgood2\r");
  EXPECT_EQ(receiver.WaitFor(12), "good1\rgood2\r");
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(kBound), 4) << run.terminal().received();
  EXPECT_EQ(run.errorPiped(),
            "scanpipe: a field was not typed, \"bad\\x1d\": the field holds the control character U+001D (GS): "
            "nothing of the field was typed (--key-control drop leaves such characters out, or names a key to type)\n");
  EXPECT_EQ(receiver.Settled(), "good1\rgood2\r");
}

// A field of 10,000 characters is what a stop cuts: SIGTERM mid-field ends the typing at once,
// with the field's start typed exactly, every key up, and a line saying how far it got. With a
// second signal after it (a user whose stop seems not to come), the run ends at once by that
// signal, wherever it finds the typing, and the line is still said. SIGINT, not a second
// SIGTERM: two of one signal pending at once are one.
// `reached(n)`: the window's text once it holds n bytes; `settled()`: once it stops growing.
void ExpectTheStopCutsTheField(ScanpipeProcess& run, PseudoTerminal& device, std::size_t length, std::size_t before,
                               bool secondSignal, const std::function<std::string(std::size_t)>& reached,
                               const std::function<std::string()>& settled) {
  std::string field;
  for (std::size_t i = 0; i < length; ++i) field += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(device.WaitUntilClaimed(kBound));
  device.Write(field + "\r");
  ASSERT_GE(reached(before).size(), before);
  const auto signalled = std::chrono::steady_clock::now();
  run.Signal(SIGTERM);
  if (secondSignal) run.Signal(SIGINT);
  const std::optional<int> status = run.WaitForExit(kBound);
  const auto took = std::chrono::steady_clock::now() - signalled;
  const std::string typed = settled();
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_LT(typed.size(), field.size());
  EXPECT_TRUE(typed == field.substr(0, typed.size())) << "not the field's start: " << typed.size() << " bytes";
  const std::string howFar = std::to_string(typed.size()) + " of its " + std::to_string(length) +
                             " characters were typed, the rest was not\n";
  const std::string stopLine = "scanpipe: the stop came while a field was typed: " + howFar;
  const std::string endLine = "scanpipe: the run was ended while a field was typed: " + howFar;
  if (!secondSignal) {
    EXPECT_EQ(status, 0) << run.errorPiped();
    EXPECT_EQ(run.errorPiped(), stopLine);
  } else if (status == 128 + SIGINT || status == 128 + SIGTERM) {
    // Where the second found the field: still typing, or just cut by the first.
    EXPECT_TRUE(run.errorPiped() == endLine || run.errorPiped() == stopLine) << run.errorPiped();
  } else {
    // The first's stop ended the run before the second was let in.
    EXPECT_EQ(status, 0) << run.errorPiped();
    EXPECT_EQ(run.errorPiped(), stopLine);
  }
  std::printf("%s: %.1f ms from the signal to the end, status %d; %s", secondSignal ? "two signals" : "stop",
              std::chrono::duration<double, std::milli>(took).count(), status.value_or(-1), run.errorPiped().c_str());
}

TEST_F(X11RunTest, AStopMidFieldEndsTheTypingAtOnce) {
  // At full speed a field must be long for the stop to find it still typing; a long delay is
  // cut short by it.
  const struct {
    const char* delay;
    std::size_t length;
    std::size_t before;  // characters typed when the stop comes
    bool secondSignal;
  } cases[] = {{nullptr, 30'000, 200, false}, {"1", 10'000, 200, false}, {"800", 50, 2, false},
               {nullptr, 30'000, 200, true},  {"1", 10'000, 200, true},  {"800", 50, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.delay ? std::string("--key-delay ") + c.delay : "full speed") +
                 (c.secondSignal ? ", two signals" : ""));
    X11ReceiverProcess receiver(server_->display());
    std::vector<std::string> arguments = {"--keys=x11", "-n", "0", "COM1,KYB"};
    if (c.delay) arguments.insert(arguments.begin(), {"--key-delay", c.delay});
    ScanpipeRun settings = Run(arguments);
    settings.standardErrorPipe = true;
    ScanpipeProcess run(std::move(settings));
    ExpectTheStopCutsTheField(
        run, device_, c.length, c.before, c.secondSignal, [&](std::size_t size) { return receiver.WaitFor(size); },
        [&] { return receiver.Settled(); });
    EXPECT_EQ(Tool("keys-down"), "");
  }
}

// A run killed with SIGKILL mid-field may leave Shift down on XTest's keyboard, so that the real
// keyboard types shifted; the next run releases it, says so, and types unshifted.
TEST_F(X11RunTest, KeysAKilledRunLeftDownAreReleasedByTheNext) {
  X11ReceiverProcess receiver(server_->display());
  std::string expected;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const bool killed = round < 3;
    if (killed) {
      ScanpipeProcess run(Run({"--keys=x11", "--key-delay", "1", "COM1,KYB"}));
      ASSERT_TRUE(device_.WaitUntilClaimed(kBound));
      Send(device_, std::string(300, 'A') + "\r");
      expected += receiver.WaitFor(expected.size() + 10 + 7 * round).substr(expected.size());
      run.Signal(SIGKILL);
      run.WaitForExit(kBound);
      expected = receiver.Settled();
    } else {
      // As a kill between Shift's press and its release leaves it, for certain.
      const auto x11 = host::LoadX11Library();
      ASSERT_TRUE(x11);
      host::x11::Display* display = x11->XOpenDisplay(server_->display().c_str());
      ASSERT_NE(display, nullptr);
      x11->XTestFakeKeyEvent(display, 50, 1, 0);
      x11->XSync(display, 0);
      x11->XCloseDisplay(display);
      ASSERT_EQ(Tool("keys-down"), "50\n");
    }
    ScanpipeRun next = Run({"--keys=x11", "COM1,KYB"});
    next.standardErrorPipe = true;
    ScanpipeProcess run(std::move(next));
    ASSERT_TRUE(device_.WaitUntilClaimed(kBound));
    Send(device_, "next\r");
    EXPECT_EQ(run.WaitForExit(kBound), 0) << run.errorPiped();
    expected += "next\r";
    EXPECT_EQ(receiver.WaitFor(expected.size()), expected);
    if (!killed) {
      EXPECT_EQ(run.errorPiped(), "scanpipe: keys left down on the X server DISPLAY=" + server_->display() +
                                      " by an earlier run were released (key codes 50)\n");
    }
    EXPECT_EQ(Tool("keys-down"), "");
  }
}

// A Wayland session with an X server beside it (Xwayland's DISPLAY): the run types through the
// compositor's virtual keyboard, never through XTest, whatever the seat's layout.
class WaylandRunTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WaylandRunTest, InAWaylandSessionTheFieldGoesThroughTheCompositorNotXTest) {
  if (const auto missing = HeadlessCompositor::Missing(HeadlessCompositor::Kind::kSway); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  HeadlessCompositor sway(HeadlessCompositor::Kind::kSway, GetParam());
  // The scanner's keyboard is the seat's only one, as on a kiosk.
  sway.StartReceiver(false);
  std::unique_ptr<XvfbServer> x;
  std::unique_ptr<X11ReceiverProcess> xReceiver;
  if (XvfbServer::Missing().empty()) {
    x = std::make_unique<XvfbServer>();
    xReceiver = std::make_unique<X11ReceiverProcess>(x->display());
  }
  PseudoTerminal device;
  ScanpipeProcess run({.arguments = {"-k", "--key-charset=utf-8", "COM1,KYB"},
                       .environment = {{"SCANPIPE_COM1", device.slaveName()},
                                       {"WAYLAND_DISPLAY", sway.socket()},
                                       {"DISPLAY", x ? x->display() : ":97"}}});
  ASSERT_TRUE(device.WaitUntilClaimed(kBound));
  Send(device, kField + "\r");
  EXPECT_EQ(run.WaitForExit(kBound), 0) << run.terminal().received() << sway.Log();
  EXPECT_EQ(sway.TextOnceItHolds(kField.size() + 1), kField + "\r");
  if (xReceiver) {
    EXPECT_EQ(xReceiver->Settled(), "") << "typed through XTest as well";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WaylandRunTest, ::testing::Values("us", "de", "ru"));

TEST(WaylandStopTest, AStopMidFieldEndsTheTypingAtOnce) {
  if (const auto missing = HeadlessCompositor::Missing(HeadlessCompositor::Kind::kSway); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  for (const bool secondSignal : {false, true}) {
    SCOPED_TRACE(secondSignal ? "two signals" : "one stop");
    HeadlessCompositor sway(HeadlessCompositor::Kind::kSway, "us");
    sway.StartReceiver(false);
    PseudoTerminal device;
    ScanpipeProcess run({.arguments = {"--keys=wayland", "--key-delay", "1", "-n", "0", "COM1,KYB"},
                         .environment = {{"SCANPIPE_COM1", device.slaveName()}, {"WAYLAND_DISPLAY", sway.socket()}},
                         .standardErrorPipe = true});
    ExpectTheStopCutsTheField(
        run, device, 10'000, 200, secondSignal, [&](std::size_t size) { return sway.TextOnceItHolds(size); },
        [&] {
          std::string text = sway.Text();
          for (std::string before; before != text; text = sway.Text()) {
            before = text;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
          }
          return text;
        });
  }
}

}  // namespace
}  // namespace scanpipe::testing
