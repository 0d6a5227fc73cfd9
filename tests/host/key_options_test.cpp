// --keys and its options: what each value makes of the run's typing, and every wrong one refused
// with one line and status 2 by the real binary before any device is opened.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/command_options.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

using host::ControlCharacterAction;
using host::KeyBackEndKind;
using host::KeyCharset;
using host::LineEndKey;

TEST(KeyOptionsTest, EachValueShapesTheTyping) {
  struct Case {
    std::vector<std::string> words;
    KeyBackEndKind kind = KeyBackEndKind::kAuto;
    LineEndKey lineEnd = LineEndKey::kReturn;
    KeyCharset charset = KeyCharset::kAuto;
    ControlCharacterAction control = ControlCharacterAction::kRefuse;
    std::string controlKey{};
    std::optional<int> delay{};
    std::string layout{};  // empty: none given
  };
  const Case cases[] = {
      {{"-k", "COM1,KYB"}},
      {{"--keys", "com1,kyb"}},
      {{"--keys=x11", "COM1,KYB"}, KeyBackEndKind::kX11},
      {{"--keys=wayland", "-n", "0", "COM2,KYBD:"}, KeyBackEndKind::kWayland},
      {{"--keys=uinput", "/dev/ttyUSB0", "KYB"}, KeyBackEndKind::kUinput},
      {{"-k", "--key-end", "tab", "--key-charset=utf-8", "COM1,KYB"}, KeyBackEndKind::kAuto, LineEndKey::kTab,
       KeyCharset::kUtf8},
      {{"--key-end=none", "--key-charset", "latin1", "--key-control", "drop", "-k", "COM1,KYB"}, KeyBackEndKind::kAuto,
       LineEndKey::kNone, KeyCharset::kLatin1, ControlCharacterAction::kDrop},
      {{"-k", "--key-control", "ctrl+bracketright", "--key-delay", "1000", "--layout", "ch:fr", "COM1,KYB"},
       KeyBackEndKind::kAuto, LineEndKey::kReturn, KeyCharset::kAuto, ControlCharacterAction::kTypeKey,
       "ctrl+bracketright", 1000, "ch:fr"},
      {{"-k", "--key-control", "alt+KP_Enter", "COM1,KYB"}, KeyBackEndKind::kAuto, LineEndKey::kReturn,
       KeyCharset::kAuto, ControlCharacterAction::kTypeKey, "alt+KP_Enter"},
      {{"-k", "--key-control=refuse", "--key-delay=0", "--key-charset=cp437", "COM1,KYB"}, KeyBackEndKind::kAuto,
       LineEndKey::kReturn, KeyCharset::kCodePage437, ControlCharacterAction::kRefuse, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    const app::ParsedOptions parsed = app::ParseCommandOptions(c.words);
    ASSERT_EQ(parsed.error, "");
    const auto& keys = parsed.options.keystrokes;
    EXPECT_TRUE(parsed.options.keys);
    EXPECT_EQ(keys.kind, c.kind);
    EXPECT_EQ(keys.typing.plan.lineEnd, c.lineEnd);
    EXPECT_EQ(keys.typing.plan.charset, c.charset);
    EXPECT_EQ(keys.typing.plan.control, c.control);
    EXPECT_EQ(keys.typing.plan.controlKey, c.controlKey);
    EXPECT_EQ(keys.typing.delayAfterKey ? std::optional<int>(static_cast<int>(keys.typing.delayAfterKey->count()))
                                        : std::nullopt,
              c.delay);
    EXPECT_EQ(keys.layout ? keys.layout->Text() : "", c.layout);
  }
  EXPECT_FALSE(app::ParseCommandOptions({"COM1,KYB"}).options.keys) << "the keyboard refuses output without --keys";
}

TEST(KeyOptionsTest, AWrongValueOrDestinationIsRefusedBeforeAnythingOpens) {
  struct Case {
    std::vector<std::string> words;
    const char* said;
  };
  const Case cases[] = {
      {{"-k", "COM1,scan.txt"}, "--keys types into the focused application: the destination must be KYB, not \"SCAN.TXT\""},
      {{"--keys", "COM1,LPT1"}, "the destination must be KYB, not \"LPT1\""},
      {{"-k", "COM1"}, "give the destination KYB"},
      {{"-k", "/dev/ttyUSB0", "scan.txt"}, "the destination must be KYB"},
      {{"--keys=xtest", "COM1,KYB"}, "--keys wants auto, wayland, x11 or uinput, not \"xtest\""},
      {{"--layout", "de", "COM1,KYB"}, "--layout is for typing keys: add --keys"},
      {{"--key-delay", "5", "-n", "0", "COM1,KYB"}, "--key-delay is for typing keys: add --keys"},
      {{"-k", "--layout", "us(dvorak)", "COM1,KYB"}, "--layout wants LAYOUT or LAYOUT:VARIANT"},
      {{"-k", "--layout", "../x", "COM1,KYB"}, "--layout wants LAYOUT or LAYOUT:VARIANT"},
      {{"-k", "--key-end", "enter", "COM1,KYB"}, "--key-end wants return, tab or none, not \"enter\""},
      {{"-k", "--key-charset", "ascii", "COM1,KYB"}, "--key-charset wants auto, cp437, latin1 or utf-8, not \"ascii\""},
      {{"-k", "--key-control", "ctrl+", "COM1,KYB"}, "--key-control wants drop, refuse or a key"},
      {{"-k", "--key-control", "hyper+x", "COM1,KYB"}, "--key-control wants drop, refuse or a key"},
      {{"-k", "--key-delay", "1001", "COM1,KYB"}, "--key-delay wants milliseconds from 0 to 1000"},
      {{"-k", "--key-delay", "-1", "COM1,KYB"}, "--key-delay wants milliseconds from 0 to 1000"},
      {{"-k=x11", "COM1,KYB"}, "unknown option -="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    PseudoTerminal device;
    ScanpipeProcess run({.arguments = c.words, .environment = {{"SCANPIPE_COM1", device.slaveName()}}});
    EXPECT_EQ(run.WaitForExit(), 2);
    const std::string said = run.terminal().received();
    EXPECT_TRUE(said.starts_with("scanpipe: ")) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_FALSE(device.WaitUntilClaimed(std::chrono::milliseconds(0))) << "no device is opened";
  }
}

// The uinput device missing (this machine's kernel has none): 68 before the port opens, with
// what to do about it. Where /dev/uinput is there the run would type into this machine's session.
TEST(KeyOptionsTest, NoWayToTypeIs68BeforeThePortOpensAndSaysWhatToDo) {
  struct stat found {};
  if (::stat("/dev/uinput", &found) == 0) GTEST_SKIP() << "/dev/uinput is there: a run would type into this machine";
  const std::vector<std::vector<std::string>> cases = {
      {"--keys=uinput", "COM1,KYB"}, {"-k", "COM1,KYB"}, {"-k", "-n", "0", "COM1,KYB"}};
  for (const auto& words : cases) {
    SCOPED_TRACE(words[1]);
    PseudoTerminal device;
    ScanpipeProcess run({.arguments = words,
                         .environment = {{"SCANPIPE_COM1", device.slaveName()}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}}});
    EXPECT_EQ(run.WaitForExit(), 68);
    const std::string said = run.terminal().received();
    EXPECT_NE(said.find("Error 68 at pgm-ctr: 677\r\n"
                        "scanpipe: /dev/uinput cannot be opened for writing (No such file or directory): the kernel's "
                        "uinput module is not loaded (modprobe uinput"),
              std::string::npos)
        << said;
    EXPECT_FALSE(device.WaitUntilClaimed(std::chrono::milliseconds(0))) << "the port was never opened";
  }
}

}  // namespace
}  // namespace scanpipe::testing
