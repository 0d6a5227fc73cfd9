// Typing through XTest into a real Xvfb, read back by a focused window as an application reads
// its keys.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/host/keys/key_back_ends.h"
#include "platform/host/process/exit_signals.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/stop_signals.h"
#include "tests/host/support/busy_cores.h"
#include "tests/host/support/x11_receiver_process.h"
#include "tests/host/support/xvfb_server.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;
using testing::X11ReceiverProcess;
using testing::XvfbServer;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the tool answers once the server has caught up: the requests of a client that ended are
// not ordered with those of the next one.
std::string Eventually(const std::function<std::string()>& ask, const std::string& wanted) {
  std::string answer = ask();
  for (int i = 0; i < 200 && answer != wanted; ++i) {
    std::this_thread::sleep_for(10ms);
    answer = ask();
  }
  return answer;
}

// A run in a child typing `field` repeated `times`, 3 ms a key, for a signal to end mid-field
// (the parent signals and reaps it); it exits 3 when the keys cannot be opened.
pid_t TypeInAChild(const std::string& field, int times) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  InstallExitSignalHandlers();
  StopSignalHold hold;
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  settings.delayAfterKey = 3ms;
  auto keys = OpenX11Keys(settings);
  if (!keys) ::_exit(3);
  std::string whole;
  for (int i = 0; i < times; ++i) whole += field;
  keys->TypeField(whole);
  ::_exit(4);
}

// As the halt serves the back end: until the key codes it lent are cleared.
void ServeUntilSettled(KeyBackEnd& keys) {
  while (const auto deadline = keys.WhatToWatch().deadline) {
    std::this_thread::sleep_until(*deadline);
    keys.Serve(0);
  }
}

class X11KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = XvfbServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    // A connection the server drops must show as a failed write, not end the tests.
    ::signal(SIGPIPE, SIG_IGN);
    server_ = std::make_unique<XvfbServer>();
    ::setenv("DISPLAY", server_->display().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("DISPLAY"); }

  std::unique_ptr<KeyBackEnd> Open(const KeyTypingSettings& settings = {}) {
    ClearFailureCause();
    auto keys = OpenX11Keys(settings);
    EXPECT_TRUE(keys) << FailureCause().value_or("");
    return keys;
  }
  std::string Tool(const std::string& arguments) const { return testing::RunX11Tool(server_->display(), arguments); }

  std::unique_ptr<XvfbServer> server_;
};

struct TypedCase {
  const char* name;
  const char* layout;
  bool capsLock;
  KeyCharset charset;
  std::string field;
  std::string received;  // Return arrives as CR
  int group = 1;         // locked where the layout has several
  bool shiftLock = false;
};

// `before`, `count` CJK ideographs from U+4E00, `after`.
std::string Cjk(int count, const std::string& before, const std::string& after) {
  std::string text = before;
  for (char32_t c = 0x4E00; c < static_cast<char32_t>(0x4E00 + count); ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text + after;
}

// The Russian alphabet, capitals then small letters.
constexpr const char* kCyrillic =
    "\xD0\x90\xD0\x91\xD0\x92\xD0\x93\xD0\x94\xD0\x95\xD0\x81\xD0\x96\xD0\x97\xD0\x98\xD0\x99\xD0\x9A"
    "\xD0\x9B\xD0\x9C\xD0\x9D\xD0\x9E\xD0\x9F\xD0\xA0\xD0\xA1\xD0\xA2\xD0\xA3\xD0\xA4\xD0\xA5\xD0\xA6"
    "\xD0\xA7\xD0\xA8\xD0\xA9\xD0\xAA\xD0\xAB\xD0\xAC\xD0\xAD\xD0\xAE\xD0\xAF\xD0\xB0\xD0\xB1\xD0\xB2"
    "\xD0\xB3\xD0\xB4\xD0\xB5\xD1\x91\xD0\xB6\xD0\xB7\xD0\xB8\xD0\xB9\xD0\xBA\xD0\xBB\xD0\xBC\xD0\xBD"
    "\xD0\xBE\xD0\xBF\xD1\x80\xD1\x81\xD1\x82\xD1\x83\xD1\x84\xD1\x85\xD1\x86\xD1\x87\xD1\x88\xD1\x89"
    "\xD1\x8A\xD1\x8B\xD1\x8C\xD1\x8D\xD1\x8E\xD1\x8F";

// "ch:fr" as setxkbmap takes it.
void SetLayout(const XvfbServer& server, const std::string& layout) {
  const auto colon = layout.find(':');
  server.SetLayout(layout.substr(0, colon), colon == std::string::npos ? "" : layout.substr(colon + 1));
}

class X11TypedTest : public X11KeysTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(X11TypedTest, TheReceiverGetsExactlyTheFieldAndTheLineEnd) {
  const TypedCase& c = GetParam();
  SetLayout(*server_, c.layout);
  if (c.capsLock) Tool("caps-lock on");
  if (c.shiftLock) Tool("shift-lock on");
  if (std::string(c.layout).find(',') != std::string::npos) Tool("group " + std::to_string(c.group));
  const std::string boundBefore = Tool("bound-keycodes");
  const std::string locksBefore = Tool("locks");
  X11ReceiverProcess receiver(server_->display());
  KeyTypingSettings settings;
  settings.plan.charset = c.charset;
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->TypeField(c.field), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  EXPECT_EQ(FailureCause(), std::nullopt) << "a field typed whole leaves no cause for a later error's line";
  EXPECT_EQ(receiver.WaitFor(c.received.size()), c.received);
  EXPECT_EQ(receiver.Settled(), c.received);
  // Key codes lent for the field are empty again once settled, nothing is left held down, and
  // the group and Caps Lock are as the user left them.
  ServeUntilSettled(*keys);
  EXPECT_EQ(Tool("bound-keycodes"), boundBefore);
  EXPECT_EQ(Tool("keys-down"), "");
  EXPECT_EQ(Tool("locks"), locksBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, X11TypedTest,
    ::testing::Values(
        TypedCase{"UsAscii", "us", false, KeyCharset::kCodePage437, "Scan-123 abc,XYZ", "Scan-123 abc,XYZ\r"},
        TypedCase{"UsAt", "us", false, KeyCharset::kCodePage437, "a@b.example", "a@b.example\r"},
        TypedCase{"UsTab", "us", false, KeyCharset::kCodePage437, "4006381\t333", "4006381\t333\r"},
        // Neither is on the us layout: each goes on a spare key code of its own.
        TypedCase{"UsEuroAndUmlautOnSpareKeys", "us", false, KeyCharset::kUtf8, "\xE2\x82\xAC" "5 f\xC3\xBC" "r \xC3\xBC",
                  "\xE2\x82\xAC" "5 f\xC3\xBC" "r \xC3\xBC\r"},
        TypedCase{"CodePage437Umlaut", "us", false, KeyCharset::kCodePage437, "M\x81nchen", "M\xC3\xBCnchen\r"},
        TypedCase{"DeAtEuroUmlaut", "de", false, KeyCharset::kUtf8, "z@y \xE2\x82\xAC \xC3\xBC\xC3\x9F",
                  "z@y \xE2\x82\xAC \xC3\xBC\xC3\x9F\r"},
        TypedCase{"RuCyrillic", "ru", false, KeyCharset::kUtf8, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 123",
                  "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 123\r"},
        // ru has no Latin letters and no '@': spare key codes for them.
        TypedCase{"RuLatinAndAt", "ru", false, KeyCharset::kUtf8, "Ae@G", "Ae@G\r"},
        // Two layouts, the second in force: typed in that one ('.' sits on another key in each).
        TypedCase{"UsRuSecondGroup", "us,ru", false, KeyCharset::kUtf8, "\xD0\xB4\xD0\xB0 1.", "\xD0\xB4\xD0\xB0 1.\r"},
        TypedCase{"UsCapsLock", "us", true, KeyCharset::kCodePage437, "Hello World 7", "Hello World 7\r"},
        TypedCase{"DeCapsLockUmlaut", "de", true, KeyCharset::kUtf8, "\xC3\xBC\xC3\x9C" "aA", "\xC3\xBC\xC3\x9C" "aA\r"},
        TypedCase{"UsCapsLockSpareKey", "us", true, KeyCharset::kUtf8, "x\xC3\xBC\xC3\x9C", "x\xC3\xBC\xC3\x9C\r"},
        // ß has no capital of its own to Xlib; under Caps Lock it must still arrive as itself.
        TypedCase{"UsCapsLockSharpS", "us", true, KeyCharset::kUtf8, "a\xC3\x9F" "b", "a\xC3\x9F" "b\r"},
        TypedCase{"DeCapsLockSharpS", "de", true, KeyCharset::kUtf8, "a\xC3\x9F" "b\xE1\xBA\x9E", "a\xC3\x9F" "b\xE1\xBA\x9E\r"},
        // The second group in force: the Latin letters are typed through the first.
        TypedCase{"UsRuSecondGroupLatin", "us,ru", false, KeyCharset::kUtf8, "The quick brown fox jumps over the lazy dog",
                  "The quick brown fox jumps over the lazy dog\r"},
        // Every Cyrillic letter in both cases: more than the spare key codes hold, so typed
        // through the group in force or not at all.
        TypedCase{"UsRuSecondGroupEveryLetter", "us,ru", false, KeyCharset::kUtf8, kCyrillic,
                  std::string(kCyrillic) + "\r"},
        // Both groups in one field under Caps Lock, and ß that neither has.
        TypedCase{"UsRuFirstGroupMixedCapsLock", "us,ru", true, KeyCharset::kUtf8,
                  "\xD0\x94\xD0\xB0, Yes. \xC3\x9F", "\xD0\x94\xD0\xB0, Yes. \xC3\x9F\r", 0},
        TypedCase{"FrCapsLock", "fr", true, KeyCharset::kUtf8, "\xC3\x89" "cole \xC3\xA9t\xC3\xA9 1\xE2\x82\xAC",
                  "\xC3\x89" "cole \xC3\xA9t\xC3\xA9 1\xE2\x82\xAC\r"},
        TypedCase{"ChFrUmlautAndAccent", "ch:fr", false, KeyCharset::kUtf8, "\xC3\xA0 \xC3\xBC Z",
                  "\xC3\xA0 \xC3\xBC Z\r"},
        TypedCase{"UsDvorak", "us:dvorak", false, KeyCharset::kCodePage437, "Query-42;x", "Query-42;x\r"},
        // Shift Lock locks Shift itself: lifted for the field, every level as planned.
        TypedCase{"UsShiftLock", "us", false, KeyCharset::kCodePage437, "Hello 7!", "Hello 7!\r", 1, true},
        TypedCase{"DeShiftLockSpareKey", "de", false, KeyCharset::kUtf8, "Ab\xC3\xA9", "Ab\xC3\xA9\r", 1, true},
        TypedCase{"AraLatin", "ara", true, KeyCharset::kUtf8, "Ab1-z", "Ab1-z\r"},
        // More characters outside the layout than spare key codes: two share a key code.
        TypedCase{"UsThirtyCjkOnSharedKeyCodes", "us", false, KeyCharset::kUtf8, Cjk(30, "x", Cjk(30, "", "y")),
                  Cjk(30, "x", Cjk(30, "", "y\r"))},
        // More than even shared key codes hold: lent in rounds, the key codes bound anew between.
        TypedCase{"UsSixtyCjkInRounds", "us", false, KeyCharset::kUtf8, Cjk(60, "x", "y"), Cjk(60, "x", "y\r")},
        TypedCase{"RuLatinAndSixtyCjkInRoundsCapsLock", "ru", true, KeyCharset::kUtf8, Cjk(60, "Ab", "zZ"),
                  Cjk(60, "Ab", "zZ\r")},
        TypedCase{"RuPangramOnSpareKeyCodes", "ru", true, KeyCharset::kUtf8, "The quick brown fox jumps over the lazy dog",
                  "The quick brown fox jumps over the lazy dog\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// The keymap is read for each field: a layout switched between fields is the one typed in, and
// a key code lent under the old one is not taken to hold its character still.
TEST_F(X11KeysTest, ALayoutSwitchedBetweenFieldsIsTheOneTypedIn) {
  server_->SetLayout("us");
  X11ReceiverProcess receiver(server_->display());
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->TypeField("z\xC3\xBC"), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  ASSERT_EQ(receiver.WaitFor(4), "z\xC3\xBC\r");
  server_->SetLayout("ru");
  ASSERT_EQ(keys->TypeField("\xD1\x8F\xC3\xBC"), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  EXPECT_EQ(receiver.WaitFor(9), "z\xC3\xBC\r\xD1\x8F\xC3\xBC\r");
  EXPECT_EQ(receiver.Settled(), "z\xC3\xBC\r\xD1\x8F\xC3\xBC\r");
}

TEST_F(X11KeysTest, LineEndAndControlKeysFollowTheSettings) {
  server_->SetLayout("us");
  X11ReceiverProcess receiver(server_->display());
  KeyTypingSettings settings;
  settings.plan.lineEnd = LineEndKey::kTab;
  settings.plan.control = ControlCharacterAction::kTypeKey;
  settings.plan.controlKey = "ctrl+bracketright";
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->TypeField("01\x1D" "21"), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  settings.plan.lineEnd = LineEndKey::kNone;
  settings.plan.control = ControlCharacterAction::kDrop;
  auto dropping = Open(settings);
  ASSERT_TRUE(dropping);
  ASSERT_EQ(dropping->TypeField("8\x1D" "9"), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  // Ctrl+] is GS as a terminal reads it.
  EXPECT_EQ(receiver.WaitFor(8), "01\x1D" "21\t89");
  EXPECT_EQ(receiver.Settled(), "01\x1D" "21\t89");
}

// The key for control characters may be one of another group: typed with that group locked.
TEST_F(X11KeysTest, AControlKeyOfTheOtherGroupIsTypedThroughIt) {
  server_->SetLayout("us,ru");
  Tool("group 1");
  X11ReceiverProcess receiver(server_->display());
  KeyTypingSettings settings;
  settings.plan.control = ControlCharacterAction::kTypeKey;
  settings.plan.controlKey = "ctrl+bracketright";
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->TypeField("1\x1D" "2"), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  EXPECT_EQ(receiver.WaitFor(4), "1\x1D" "2\r");
  EXPECT_EQ(receiver.Settled(), "1\x1D" "2\r");
}

TEST_F(X11KeysTest, AnUntypableFieldIsRefusedWithNothingTyped) {
  server_->SetLayout("de");
  X11ReceiverProcess receiver(server_->display());
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  struct Refusal {
    std::string field;
    std::string cause;
  };
  const Refusal refusals[] = {
      {"abc\x1D" "def", "the field holds the control character U+001D (GS): nothing of the field was typed"},
      // A non-character: it has no keysym, so no key code can be lent to it.
      {"abc\xEF\xBF\xBE", "the keyboard layout German cannot type \"\xEF\xBF\xBE\" (U+FFFE): nothing of the field was typed"},
  };
  for (const Refusal& refusal : refusals) {
    ClearFailureCause();
    EXPECT_EQ(keys->TypeField(refusal.field), KeyBackEnd::Typed::kRefused);
    EXPECT_TRUE(Holds(FailureCause().value_or(""), refusal.cause)) << FailureCause().value_or("");
  }
  ASSERT_EQ(keys->TypeField("ok"), KeyBackEnd::Typed::kWhole);
  EXPECT_EQ(receiver.WaitFor(3), "ok\r");
  EXPECT_EQ(receiver.Settled(), "ok\r");
}

// Far more distinct characters than the key codes hold, each again later in the field: typed
// exactly in rounds, and the keymap as found once the loans have settled.
TEST_F(X11KeysTest, MoreCharactersOutsideTheLayoutThanSpareKeyCodesAreTypedInRounds) {
  server_->SetLayout("us");
  X11ReceiverProcess receiver(server_->display());
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  const std::string boundBefore = Tool("bound-keycodes");
  const std::string field = Cjk(100, "a", Cjk(100, "b", "c"));
  ASSERT_EQ(keys->TypeField(field), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  EXPECT_EQ(receiver.WaitFor(field.size() + 1, 30s), field + "\r");
  ServeUntilSettled(*keys);
  EXPECT_EQ(Tool("bound-keycodes"), boundBefore);
}

// The key codes with a keysym now, each to its first two keysyms' names ("U4E00 U4E00").
std::map<int, std::string> BoundKeycodes(const std::string& keymap) {
  std::map<int, std::string> bound;
  std::istringstream lines(keymap);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    bound[std::stoi(line.substr(0, space))] = line.substr(space + 1);
  }
  return bound;
}
// The key code whose keysyms begin with `name`; 0 for none.
int KeycodeOf(const std::map<int, std::string>& bound, const std::string& name) {
  for (const auto& [code, syms] : bound) {
    if (syms.starts_with(name + " ")) return code;
  }
  return 0;
}

// A key code lent before, cleared since, is bound anew only after the ones never lent: a window
// still behind reads its old keys with the key code's new meaning otherwise.
TEST_F(X11KeysTest, ANewCharacterTakesTheSpareKeyCodeLentLongestAgo) {
  server_->SetLayout("us");
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->TypeField("\xC3\xA9"), KeyBackEnd::Typed::kWhole);
  const int first = KeycodeOf(BoundKeycodes(Tool("keymap")), "eacute");
  ServeUntilSettled(*keys);
  ASSERT_EQ(KeycodeOf(BoundKeycodes(Tool("keymap")), "eacute"), 0) << "cleared once settled";
  ASSERT_EQ(keys->TypeField("\xC3\xBC"), KeyBackEnd::Typed::kWhole);
  const int second = KeycodeOf(BoundKeycodes(Tool("keymap")), "udiaeresis");
  EXPECT_NE(first, 0);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
}

// With every spare key code lent, a new character takes the one whose field is oldest: the
// field just before keeps its key codes for a window still reading it.
TEST_F(X11KeysTest, WithEverySpareKeyCodeLentTheOldestFieldsIsBoundAnew) {
  server_->SetLayout("us");
  const std::size_t spare = 248 - BoundKeycodes(Tool("keymap")).size();  // key codes 8 to 255
  ASSERT_GT(spare, 4u);
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  const int older = static_cast<int>(spare) - 3;
  ASSERT_EQ(keys->TypeField(Cjk(older, "", "")), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  std::string newer;  // the three after them
  for (char32_t c = 0x4E00 + older; c < static_cast<char32_t>(0x4E00 + older + 3); ++c) {
    newer += static_cast<char>(0xE0 | (c >> 12));
    newer += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    newer += static_cast<char>(0x80 | (c & 0x3F));
  }
  ASSERT_EQ(keys->TypeField(newer), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  ASSERT_EQ(BoundKeycodes(Tool("keymap")).size(), 248u) << "every spare key code lent";
  ASSERT_EQ(keys->TypeField("\xE2\x98\x83\xE2\x98\x84"), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  const auto bound = BoundKeycodes(Tool("keymap"));
  for (int i = older; i < older + 3; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "U%04X", 0x4E00 + i);
    EXPECT_NE(KeycodeOf(bound, name), 0) << name << " of the field just before was bound anew";
  }
  EXPECT_NE(KeycodeOf(bound, "U2603"), 0);
}

// A signal's handler clears the lent key codes in runs of neighbours: the layout's key codes
// between two lent ones keep their keysyms (Xvfb's us leaves 248 and 230 empty, and 217 and 219).
TEST_F(X11KeysTest, ASignalsClearLeavesTheKeyCodesBetweenTwoLentOnes) {
  server_->SetLayout("us");
  const std::string before = Tool("keymap");
  const pid_t child = TypeInAChild("\xC3\xA9\xC3\xBC\xC3\xB1", 300);
  ASSERT_GE(child, 0);
  const auto lent = [&] {
    const auto bound = BoundKeycodes(Tool("keymap"));
    return KeycodeOf(bound, "eacute") != 0 && KeycodeOf(bound, "ntilde") != 0 ? "lent" : "not";
  };
  ASSERT_EQ(Eventually(lent, "lent"), "lent");
  std::this_thread::sleep_for(50ms);
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(Eventually([&] { return Tool("keymap"); }, before), before);
}

TEST_F(X11KeysTest, NoDisplayOrAServerThatIsNotThereGivesNoBackEndAndSaysWhy) {
  ::unsetenv("DISPLAY");
  ClearFailureCause();
  EXPECT_FALSE(OpenX11Keys({}));
  EXPECT_TRUE(Holds(FailureCause().value_or(""), "DISPLAY is not set")) << FailureCause().value_or("");
  ::setenv("DISPLAY", ":4097", 1);
  ClearFailureCause();
  EXPECT_FALSE(OpenX11Keys({}));
  EXPECT_TRUE(Holds(FailureCause().value_or(""), "the X server DISPLAY=:4097 cannot be reached"))
      << FailureCause().value_or("");
}

TEST_F(X11KeysTest, AServerWithoutXTestGivesNoBackEndAndSaysWhy) {
  XvfbServer plain({"-extension", "XTEST"});
  ::setenv("DISPLAY", plain.display().c_str(), 1);
  ClearFailureCause();
  EXPECT_FALSE(OpenX11Keys({}));
  EXPECT_TRUE(Holds(FailureCause().value_or(""), "the X server DISPLAY=" + plain.display() + " has no XTest extension"))
      << FailureCause().value_or("");
}

TEST_F(X11KeysTest, AServerGoneWhileTypingIsAFailureWithItsCause) {
  server_->SetLayout("us");
  KeyTypingSettings settings;
  settings.delayAfterKey = 2ms;
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  std::thread killer([&] {
    std::this_thread::sleep_for(100ms);
    server_->Kill();
  });
  ClearFailureCause();
  const auto typed = keys->TypeField(std::string(2000, 'a'));
  killer.join();
  EXPECT_EQ(typed, KeyBackEnd::Typed::kFailed);
  EXPECT_TRUE(Holds(FailureCause().value_or(""), "the connection was lost")) << FailureCause().value_or("");
  // The back end stays a quiet source of the halt, and the next field fails too.
  EXPECT_EQ(keys->WhatToWatch().fd, -1);
  EXPECT_EQ(keys->TypeField("a"), KeyBackEnd::Typed::kFailed);
}

// A run typing a long field, ended by SIGTERM in the middle of it, as the program is: the
// signal's handler releases what is held, clears the lent key codes, and puts back the group
// and the Caps Lock the field changed.
TEST_F(X11KeysTest, KeysAreReleasedAndLentKeyCodesClearedAfterSigtermMidField) {
  const struct {
    const char* layout;
    bool capsLock;
    const char* pair;  // typed 400 times
    int group = 0;     // the one in force
  } cases[] = {
      {"us", false, "A\xC3\xBC"},  // Shift held for each A; ü on a lent key code
      // A in the other group, ü lent with Caps Lock lifted for it.
      {"us,ru", true, "A\xD0\xB4\xC3\xBC", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    server_->SetLayout(c.layout);
    Tool(c.capsLock ? "caps-lock on" : "caps-lock off");
    Tool("group " + std::to_string(c.group));
    const std::string boundBefore = Tool("bound-keycodes");
    const std::string locksBefore = Tool("locks");
    X11ReceiverProcess receiver(server_->display());
    for (int round = 0; round < 4; ++round) {
      const pid_t child = TypeInAChild(c.pair, 400);
      ASSERT_GE(child, 0);
      const std::string before = receiver.Received();
      receiver.WaitFor(before.size() + 20 + round * 7);
      // The server tells every client of a keymap change, which the run, pausing, does not read:
      // it ends with input unread.
      Tool("touch-keymap");
      ::kill(child, SIGTERM);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
      EXPECT_EQ(Eventually([&] { return Tool("keys-down"); }, ""), "") << "round " << round;
      EXPECT_EQ(Eventually([&] { return Tool("bound-keycodes"); }, boundBefore), boundBefore) << "round " << round;
      EXPECT_EQ(Eventually([&] { return Tool("locks"); }, locksBefore), locksBefore) << "round " << round;
    }
  }
}

// A careless client never refreshes its keymap: Xlib fetches it at the client's first key and
// keeps that copy, so it sees only the loans made before then (a loan made later is lost to it,
// whatever the wedge does). Every loan is made by the first field here; what must hold under load
// is that each character keeps its key code from field to field and no loan is cleared or moved
// while the client still reads.
TEST_F(X11KeysTest, AReceiverThatIgnoresMappingNotifyStillGetsEveryLentCharacterUnderLoad) {
  server_->SetLayout("us");
  X11ReceiverProcess receiver(server_->display(), {.ignoreMapping = true});
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  const std::string fields[] = {"\xC3\xBC\xC3\xB6\xC3\xA4" "a\xC3\x9F", "\xC3\xA9\xC3\xA8" "b\xC3\xA0\xC3\xA7",
                                "\xC3\xB1" "c\xC3\xB8\xC3\xA5\xE2\x82\xAC"};
  std::string every = fields[0];
  every.append(fields[1]).append(fields[2]);
  ASSERT_EQ(keys->TypeField(every), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  std::string expected = every;
  expected.push_back('\r');
  testing::BusyCores busy;
  for (int round = 0; round < 30; ++round) {
    for (const std::string& field : fields) {
      ASSERT_EQ(keys->TypeField(field), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
      keys->Serve(POLLIN);
      expected += field + "\r";
    }
  }
  EXPECT_EQ(receiver.WaitFor(expected.size(), 30s), expected);
  EXPECT_EQ(receiver.Settled(), expected);
}

// A window that takes 2 ms for each key is still reading a field of 1,000 lent characters long
// after the loan is cleared: it looks them up in the keymap it fetched at the first of them.
TEST_F(X11KeysTest, ALongFieldOfALentCharacterArrivesExactlyInASlowWindow) {
  server_->SetLayout("us");
  X11ReceiverProcess receiver(server_->display(), {.ignoreMapping = false, .slowMs = 2});
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  auto keys = Open(settings);
  ASSERT_TRUE(keys);
  std::string field;
  for (int i = 0; i < 1000; ++i) field += "\xC3\xA9";
  ASSERT_EQ(keys->TypeField(field), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  ServeUntilSettled(*keys);
  EXPECT_EQ(receiver.WaitFor(field.size() + 1, 30s), field + "\r");
  EXPECT_EQ(receiver.Settled(), field + "\r");
}

TEST_F(X11KeysTest, TwoThousandCharactersArriveWithNothingLost) {
  server_->SetLayout("us");
  X11ReceiverProcess receiver(server_->display());
  auto keys = Open();
  ASSERT_TRUE(keys);
  std::string field;
  for (int i = 0; i < 2000; ++i) field += static_cast<char>(' ' + 1 + (i * 7) % 94);
  ASSERT_EQ(keys->TypeField(field), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
  EXPECT_EQ(receiver.WaitFor(field.size() + 1, 60s), field + "\r");
  EXPECT_EQ(receiver.Settled(), field + "\r");
}

}  // namespace
}  // namespace scanpipe::host
