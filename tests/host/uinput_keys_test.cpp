// Typing through uinput with a socket pair standing in for the device: the exact input events of
// a field and its line end in the layout named, a field refused whole with nothing written, and
// every held key released when a signal ends the run mid field.

#include "platform/host/keys/uinput/uinput_keys.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/host/process/exit_signals.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/host_stop_request.h"
#include "tests/host/support/fake_uinput.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;
using testing::FakeUinput;


std::string Tap(const std::string& key) { return key + " down, SYN, " + key + " up, SYN"; }
std::string Down(const std::string& key) { return key + " down, SYN"; }
std::string Up(const std::string& key) { return key + " up, SYN"; }

KeyTypingSettings With(LineEndKey lineEnd, ControlCharacterAction control = ControlCharacterAction::kRefuse,
                       KeyCharset charset = KeyCharset::kCodePage437) {
  KeyTypingSettings settings;
  settings.plan.lineEnd = lineEnd;
  settings.plan.control = control;
  settings.plan.charset = charset;
  return settings;
}

TEST(UinputKeysTest, AFieldIsTypedAsItsLayoutsKeysThenTheLineEndOrRefusedWhole) {
  struct Case {
    const char* layout;
    const char* variant;
    std::string field;
    KeyTypingSettings settings;
    std::vector<std::string> writes;  // empty: refused with `cause`
    const char* cause = "";
  };
  const Case cases[] = {
      {"us", "", "A1", With(LineEndKey::kReturn), {Down("shift"), Tap("a"), Up("shift"), Tap("1"), Tap("enter")}},
      // The keys where a German keyboard has them: Y and Z change places, @ is AltGr+Q.
      {"de", "", "z@", With(LineEndKey::kTab), {Tap("y"), Down("altgr"), Tap("q"), Up("altgr"), Tap("tab")}},
      {"us", "dvorak", "s", With(LineEndKey::kNone), {Tap("semicolon")}},
      {"us", "", "a\tb", With(LineEndKey::kNone), {Tap("a"), Tap("tab"), Tap("b")}},
      {"us", "", "a\x1d" "b", With(LineEndKey::kReturn, ControlCharacterAction::kDrop), {Tap("a"), Tap("b"), Tap("enter")}},
      {"ru", "", "1A", With(LineEndKey::kReturn), {},
       "the keyboard layout ru cannot type \"A\" (U+0041): nothing of the field was typed"},
      {"us", "", "a\x1d", With(LineEndKey::kReturn), {},
       "the field holds the control character U+001D (GS): nothing of the field was typed (--key-control drop "
       "leaves such characters out, or names a key to type)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + ":" + c.variant + " " + c.field);
    FakeUinput device;
    ClearFailureCause();
    auto keys = MakeUinputKeys(device.typed, "/dev/uinput", nullptr, c.settings, {c.layout, c.variant}, 0ms);
    ASSERT_TRUE(keys) << FailureCause().value_or("");
    EXPECT_EQ(keys->Name(), "uinput");
    EXPECT_EQ(keys->WhatToWatch().fd, -1) << "nothing comes back from a keyboard without LEDs";
    const KeyBackEnd::Typed typed = keys->TypeField(c.field);
    EXPECT_EQ(typed, c.writes.empty() ? KeyBackEnd::Typed::kRefused : KeyBackEnd::Typed::kWhole);
    EXPECT_EQ(device.Writes(), c.writes);
    EXPECT_EQ(FailureCause().value_or(""), c.cause);
  }
}

TEST(UinputKeysTest, ALayoutOrAControlKeyItCannotHaveMakesNoKeys) {
  FakeUinput device;
  KeyTypingSettings settings;
  settings.plan.control = ControlCharacterAction::kTypeKey;
  settings.plan.controlKey = "ctrl+nosuchkey";
  for (const auto& [layout, settingsUsed] :
       {std::pair{KeyboardLayoutName{"nosuchlayout", ""}, KeyTypingSettings{}}, std::pair{KeyboardLayoutName{"us", ""}, settings}}) {
    ClearFailureCause();
    EXPECT_FALSE(MakeUinputKeys(device.typed, "/dev/uinput", nullptr, settingsUsed, layout, 0ms));
    EXPECT_TRUE(FailureCause().has_value());
  }
  EXPECT_TRUE(device.Writes().empty());
}

TEST(UinputKeysTest, AWriteTheDeviceRefusesFailsTheField) {
  FakeUinput device;
  auto keys = MakeUinputKeys(device.typed, "/dev/uinput", nullptr, {}, {"us", ""}, 0ms);
  ASSERT_TRUE(keys);
  ::signal(SIGPIPE, SIG_IGN);  // as the program has it
  ::shutdown(device.typed, SHUT_WR);
  ClearFailureCause();
  EXPECT_EQ(keys->TypeField("ab"), KeyBackEnd::Typed::kFailed);
  EXPECT_EQ(FailureCause().value_or(""), "the keys typed into /dev/uinput: Broken pipe");
}

// A field the device completed before the stop came is typed whole: only a stop that comes
// while a field is typed cuts it.
TEST(UinputKeysTest, AStopAskedForBeforeAFieldDoesNotCutIt) {
  FakeUinput device;
  auto keys = MakeUinputKeys(device.typed, "/dev/uinput", nullptr, With(LineEndKey::kNone), {"us", ""}, 0ms);
  ASSERT_TRUE(keys);
  HostStopRequest stop;
  stop.Arm();
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(stop.Requested());
  EXPECT_EQ(keys->TypeField("abc"), KeyBackEnd::Typed::kWhole);
  EXPECT_EQ(device.Writes(), (std::vector<std::string>{Tap("a"), Tap("b"), Tap("c")}));
}

// A reader still behind on the last keys loses them with the device: a back end that typed keeps
// the device for the readers' grace at its end, and one that typed nothing goes at once.
TEST(UinputKeysTest, TheEndWaitsTheReadersGraceOnlyAfterTyping) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed" : "nothing typed");
    FakeUinput device;
    auto keys = MakeUinputKeys(device.typed, "/dev/uinput", nullptr, {}, {"us", ""}, 300ms);
    ASSERT_TRUE(keys);
    if (typed) {
      ASSERT_EQ(keys->TypeField("a"), KeyBackEnd::Typed::kWhole);
    }
    const auto start = std::chrono::steady_clock::now();
    keys.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    if (typed) {
      EXPECT_GE(took, 300ms);
    } else {
      EXPECT_LT(took, 300ms);
    }
  }
}

// A child types with a pause after each key (--key-delay) and is ended by SIGTERM with AltGr
// held: the stream it leaves has every key up again.
TEST(UinputKeysTest, ASignalMidFieldLeavesNoKeyDown) {
  FakeUinput device;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallExitSignalHandlers();
    KeyTypingSettings settings;
    settings.delayAfterKey = 2s;
    auto keys = MakeUinputKeys(device.typed, "/dev/uinput", nullptr, settings, {"de", ""}, 0ms);
    ::_exit(keys && keys->TypeField("@@") == KeyBackEnd::Typed::kWhole ? 0 : 1);
  }
  ::close(device.typed);
  device.typed = -1;
  std::string write;
  while (!(write = device.NextWrite()).empty() && write != Down("altgr")) {
  }
  ASSERT_EQ(write, Down("altgr"));
  ::kill(child, SIGTERM);
  std::set<std::string> left;
  while (!(write = device.NextWrite()).empty()) left.insert(write);
  EXPECT_EQ(left, std::set<std::string>{Up("altgr")}) << "the release, and nothing pressed after the signal";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
}

}  // namespace
}  // namespace scanpipe::host
