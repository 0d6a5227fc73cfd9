// Typing through a Wayland virtual keyboard: the keymap the keyboard brings (one key per
// keysym), the strokes a field comes to, and the real thing: sway headless with a window of the
// tests' own that writes down what it receives, in the layouts users have; weston, which has no
// virtual keyboard.

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/host/keys/wayland/character_keymap.h"
#include "platform/host/keys/key_back_ends.h"
#include "platform/host/keys/wayland/symbol_planner.h"
#include "platform/host/keys/wayland/wayland_client_library.h"
#include "platform/host/process/failure_cause.h"
#include "tests/host/support/child_process.h"
#include "tests/host/support/headless_compositor.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessCompositor;

constexpr xkb_keysym_t kReturn = 0xFF0D;
constexpr xkb_keysym_t kTab = 0xFF09;

// The keysym the compiled keymap gives the key with evdev code `key`, as a compositor's
// libxkbcommon reads the text.
struct CompiledKeymap {
  using FromString = xkb_keymap* (*)(xkb_context*, const char*, int format, int flags);
  explicit CompiledKeymap(const std::string& text) : xkb(LoadXkbLibrary()) {
    const auto fromString = reinterpret_cast<FromString>(::dlsym(xkb->handle, "xkb_keymap_new_from_string"));
    context = xkb->context_new(xkb::kContextNoEnvironmentNames);
    keymap = fromString(context, text.c_str(), 1, 0);
    if (keymap != nullptr) state = xkb->state_new(keymap);
  }
  ~CompiledKeymap() {
    if (state != nullptr) xkb->state_unref(state);
    if (keymap != nullptr) xkb->keymap_unref(keymap);
    xkb->context_unref(context);
  }
  xkb_keysym_t KeysymOf(std::uint32_t key) const { return xkb->state_key_get_one_sym(state, key + xkb::kEvdevOffset); }
  std::unique_ptr<XkbLibrary> xkb;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

TEST(CharacterKeymapTest, EachKeyGivesItsKeysymWhenCompiled) {
  CharacterKeymap keymap({kReturn, kTab});
  const std::vector<xkb_keysym_t> first = {'A', 'a', 0xFC, 0x10020AC, 0x1000416};
  EXPECT_EQ(keymap.Take(first), CharacterKeymap::Change::kChanged);
  EXPECT_EQ(keymap.Take({'a', kReturn}), CharacterKeymap::Change::kNone);
  EXPECT_EQ(keymap.Take({'b', 'b'}), CharacterKeymap::Change::kChanged);
  const CompiledKeymap compiled(keymap.Text());
  ASSERT_NE(compiled.keymap, nullptr) << keymap.Text();
  std::vector<xkb_keysym_t> all = {kReturn, kTab, 'b'};
  all.insert(all.end(), first.begin(), first.end());
  std::vector<std::uint32_t> keys;
  for (const xkb_keysym_t keysym : all) {
    const auto key = keymap.KeyOf(keysym);
    ASSERT_TRUE(key.has_value()) << std::hex << keysym;
    EXPECT_EQ(compiled.KeysymOf(*key), keysym);
    keys.push_back(*key);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "two keysyms on one key";
  EXPECT_FALSE(keymap.KeyOf('z').has_value());
}

TEST(CharacterKeymapTest, FillsEveryKeyThenStartsAgainWithTheFieldsKeys) {
  CharacterKeymap keymap({kReturn});
  std::vector<xkb_keysym_t> many;
  for (xkb_keysym_t keysym = 0x1004E00; many.size() < CharacterKeymap::kMostKeys - 2; ++keysym) many.push_back(keysym);
  EXPECT_EQ(keymap.Take(many), CharacterKeymap::Change::kChanged);
  EXPECT_EQ(keymap.Take({'x'}), CharacterKeymap::Change::kChanged);
  EXPECT_TRUE(keymap.KeyOf(many.front()).has_value()) << "the last key free taken without starting again";
  {
    const CompiledKeymap full(keymap.Text());
    ASSERT_NE(full.keymap, nullptr);
    EXPECT_EQ(full.KeysymOf(*keymap.KeyOf('x')), 'x') << "the highest key";
    EXPECT_EQ(full.KeysymOf(*keymap.KeyOf(many.front())), many.front());
  }

  EXPECT_EQ(keymap.Take({'y'}), CharacterKeymap::Change::kChanged);
  EXPECT_TRUE(keymap.KeyOf('y').has_value());
  EXPECT_TRUE(keymap.KeyOf(kReturn).has_value());
  EXPECT_FALSE(keymap.KeyOf(many.front()).has_value());
  EXPECT_EQ(CompiledKeymap(keymap.Text()).KeysymOf(*keymap.KeyOf('y')), 'y');

  many.push_back('z');  // with Return, every key there is, after a start again
  EXPECT_EQ(keymap.Take(many), CharacterKeymap::Change::kChanged);
  EXPECT_FALSE(keymap.KeyOf('y').has_value());
  many.push_back('w');  // one more than there are
  EXPECT_EQ(keymap.Take(many), CharacterKeymap::Change::kTooMany);
  EXPECT_FALSE(keymap.KeyOf('w').has_value()) << "a keymap it could not take changed nothing";
  EXPECT_TRUE(keymap.KeyOf('z').has_value());
}

struct SymbolCase {
  const char* field;
  KeyCharset charset;
  ControlCharacterAction control;
  LineEndKey lineEnd;
  SymbolPlan plan;      // with the line end
  const char* refusal;  // when there is none: what the cause says
  const char* controlKey = "ctrl+bracketright";
};

TEST(SymbolPlannerTest, FieldsAsKeysymsOrRefused) {
  using enum ControlCharacterAction;
  const auto utf8 = KeyCharset::kUtf8;
  const auto ret = LineEndKey::kReturn;
  const SymbolCase cases[] = {
      {"aZ@", utf8, kRefuse, ret, {{'a'}, {'Z'}, {'@'}, {kReturn}}, nullptr},
      {"\u20AC\u00FC\u0416", utf8, kRefuse, ret, {{0x10020AC}, {0xFC}, {0x1000416}, {kReturn}}, nullptr},
      {"\x81\x9C", KeyCharset::kCodePage437, kRefuse, ret, {{0xFC}, {0xA3}, {kReturn}}, nullptr},
      {"\xFC", KeyCharset::kLatin1, kRefuse, ret, {{0xFC}, {kReturn}}, nullptr},
      {"a\tb", utf8, kRefuse, LineEndKey::kTab, {{'a'}, {kTab}, {'b'}, {kTab}}, nullptr},
      {"ab", utf8, kRefuse, LineEndKey::kNone, {{'a'}, {'b'}}, nullptr},
      {"", utf8, kRefuse, ret, {{kReturn}}, nullptr},
      {"1\x1D" "2", utf8, kDrop, ret, {{'1'}, {'2'}, {kReturn}}, nullptr},
      {"1\x1D" "2", utf8, kTypeKey, ret, {{'1'}, {']', modifier_mask::kControl}, {'2'}, {kReturn}}, nullptr},
      {"1\x1D" "2", utf8, kRefuse, ret, {}, "the field holds the control character U+001D (GS): nothing of the field was typed"},
      {"\x7F", KeyCharset::kLatin1, kRefuse, ret, {}, "the control character"},
      {"a\xC3", utf8, kRefuse, ret, {}, "the field is not UTF-8 at its byte 2 (C3h): nothing of the field was typed"},
      // AltGr is Mod5 (ISO_Level3_Shift) in every keymap, Alt Mod1.
      {"\x1D", utf8, kTypeKey, ret, {{'q', modifier_mask::kMod5}, {kReturn}}, nullptr, "altgr+q"},
      {"\x1D", utf8, kTypeKey, ret, {{'x', modifier_mask::kMod1 | modifier_mask::kShift}, {kReturn}}, nullptr,
       "alt+shift+x"},
  };
  for (const SymbolCase& c : cases) {
    SCOPED_TRACE(c.field);
    KeyPlanSettings settings;
    settings.charset = c.charset;
    settings.control = c.control;
    settings.controlKey = c.controlKey;
    settings.lineEnd = c.lineEnd;
    const auto planner = SymbolPlanner::Make(settings);
    ASSERT_NE(planner, nullptr) << FailureCause().value_or("");
    ClearFailureCause();
    const auto plan = planner->PlanField(c.field);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(plan.has_value()) << FailureCause().value_or("");
      EXPECT_EQ(*plan, c.plan);
    } else {
      EXPECT_FALSE(plan.has_value());
      EXPECT_NE(FailureCause().value_or("").find(c.refusal), std::string::npos) << FailureCause().value_or("");
    }
  }
}

TEST(SymbolPlannerTest, AControlKeyThatIsNoKeyIsRefusedAtTheStart) {
  for (const char* key : {"ctrl+nosuchkeysym", "hyper+a", "ctrl+"}) {
    SCOPED_TRACE(key);
    KeyPlanSettings settings;
    settings.control = ControlCharacterAction::kTypeKey;
    settings.controlKey = key;
    EXPECT_EQ(SymbolPlanner::Make(settings), nullptr);
    EXPECT_NE(FailureCause().value_or("").find(std::string("\"") + key + "\""), std::string::npos);
  }
  KeyPlanSettings settings;
  settings.control = ControlCharacterAction::kTypeKey;
  settings.controlKey = "alt+shift+Escape";
  const auto planner = SymbolPlanner::Make(settings);
  ASSERT_NE(planner, nullptr);
  EXPECT_EQ(planner->PlanField("\x1B")->front(), (SymbolStroke{0xFF1B, modifier_mask::kMod1 | modifier_mask::kShift}));
  EXPECT_EQ(planner->AlwaysNeeded(), (std::vector<xkb_keysym_t>{kReturn, kTab, 0xFF1B}));
}

// WAYLAND_DISPLAY as a test sets it, put back after.
class DisplayVariable {
 public:
  explicit DisplayVariable(const char* value) {
    if (const char* found = std::getenv("WAYLAND_DISPLAY")) found_ = found;
    if (value != nullptr) {
      ::setenv("WAYLAND_DISPLAY", value, 1);
    } else {
      ::unsetenv("WAYLAND_DISPLAY");
    }
  }
  ~DisplayVariable() {
    if (found_) {
      ::setenv("WAYLAND_DISPLAY", found_->c_str(), 1);
    } else {
      ::unsetenv("WAYLAND_DISPLAY");
    }
  }

 private:
  std::optional<std::string> found_;
};

TEST(WaylandKeysTest, NoSessionOrNoCompositorGivesNoKeysWithWhatToDo) {
  const struct {
    const char* display;
    const char* cause;
  } cases[] = {
      {nullptr, "WAYLAND_DISPLAY is not set"},
      {"", "WAYLAND_DISPLAY is not set"},
      {"/nonexistent/wayland-9", "no Wayland compositor answers at WAYLAND_DISPLAY=/nonexistent/wayland-9"},
  };
  // Without the library a named session gets the package to install instead.
  const bool loads = LoadWaylandClientLibrary() != nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    if (!loads && c.display != nullptr && *c.display != '\0') continue;
    const DisplayVariable display(c.display);
    bool offered = false;
    EXPECT_EQ(OpenWaylandKeys({}, offered), nullptr);
    EXPECT_TRUE(offered) << "not a compositor that lacks the protocol";
    EXPECT_NE(FailureCause().value_or("").find(c.cause), std::string::npos) << FailureCause().value_or("");
  }
}

TEST(WaylandKeysTest, WestonOffersNoVirtualKeyboard) {
  if (const auto missing = HeadlessCompositor::Missing(HeadlessCompositor::Kind::kWeston); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  HeadlessCompositor weston(HeadlessCompositor::Kind::kWeston);
  const DisplayVariable display(weston.socket().c_str());
  bool offered = true;
  EXPECT_EQ(OpenWaylandKeys({}, offered), nullptr);
  EXPECT_FALSE(offered);
  const std::string cause = FailureCause().value_or("");
  EXPECT_NE(cause.find("offers no virtual keyboard (zwp_virtual_keyboard_manager_v1"), std::string::npos) << cause;
  EXPECT_NE(cause.find("type with --keys=uinput"), std::string::npos) << cause;
}

// Sway with the window focused. A keyboard of its own is on the seat before the window starts,
// as a session's own keyboard is: the window holds a wl_keyboard from the start.
class SwayTest : public ::testing::Test {
 protected:
  void Start(const std::string& layout, bool sessionKeyboard = true, int windowKeyboardDelayMs = 0) {
    if (const auto missing = HeadlessCompositor::Missing(HeadlessCompositor::Kind::kSway); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    // Another try's first, in the order they were made: the variable puts back what it found.
    sessionKeyboard_.reset();
    display_.reset();
    sway_.reset();
    sway_ = std::make_unique<HeadlessCompositor>(HeadlessCompositor::Kind::kSway, layout);
    display_ = std::make_unique<DisplayVariable>(sway_->socket().c_str());
    if (sessionKeyboard) {
      bool offered = false;
      sessionKeyboard_ = OpenWaylandKeys({}, offered);
      ASSERT_NE(sessionKeyboard_, nullptr) << FailureCause().value_or("") << sway_->Log();
    }
    sway_->StartReceiver(sessionKeyboard, windowKeyboardDelayMs);
  }
  std::unique_ptr<KeyBackEnd> Keys(KeyTypingSettings settings = {}) {
    bool offered = false;
    auto keys = OpenWaylandKeys(settings, offered);
    EXPECT_NE(keys, nullptr) << FailureCause().value_or("");
    return keys;
  }
  // Types the field and gives what the window received for it.
  std::string Typed(KeyBackEnd& keys, const std::string& field, std::size_t expected) {
    const std::size_t before = sway_->Text().size();
    EXPECT_EQ(keys.TypeField(field), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
    return sway_->TextOnceItHolds(before + expected).substr(before);
  }

  std::unique_ptr<HeadlessCompositor> sway_;
  std::unique_ptr<DisplayVariable> display_;
  std::unique_ptr<KeyBackEnd> sessionKeyboard_;
};

class SwayLayoutTest : public SwayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SwayLayoutTest, EachFieldArrivesExactlyWhateverTheSeatsLayout) {
  Start(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  settings.plan.control = ControlCharacterAction::kTypeKey;
  settings.plan.controlKey = "ctrl+bracketright";
  const auto keys = Keys(settings);
  ASSERT_NE(keys, nullptr);
  for (const std::string field : {"Till 42-a;x/y", "@", "\u20AC", "\u00FC", "ABC xyz QWERTZ", "a\tb", "]\x1D]",
                                  "\u0416\u0436 \u00C4\u00E9"}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(Typed(*keys, field, field.size() + 1), field + "\r");
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SwayLayoutTest, ::testing::Values("us", "de", "ru"));

TEST_F(SwayTest, TheFirstFieldOfANewKeyboardKeepsItsFirstCharacter) {
  Start("de");
  if (IsSkipped() || HasFatalFailure()) return;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const auto keys = Keys();
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(Typed(*keys, "Zy1", 4), "Zy1\r");
  }
}

// A kiosk: the scanner's keyboard is the seat's only one, and the window asks for its
// wl_keyboard only when it hears of it (and gives it back when the keyboard goes), a little
// late, as a busy application does.
TEST_F(SwayTest, OnASeatWithNoOtherKeyboardTheFirstFieldArrives) {
  Start("us", false, 50);
  if (IsSkipped() || HasFatalFailure()) return;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const auto keys = Keys();
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(Typed(*keys, "Zy1", 4), "Zy1\r");
  }
}

TEST_F(SwayTest, FieldsBeyondOneKeymapsKeysAllArrive) {
  Start("us");
  if (IsSkipped() || HasFatalFailure()) return;
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  const auto keys = Keys(settings);
  ASSERT_NE(keys, nullptr);
  // Three fields of 150 different characters each: the second no longer fits beside the first.
  for (char32_t first : {U'\u4E00', U'\u4F00', U'\u4E40'}) {
    std::string field;
    for (char32_t c = first; c < first + 150; ++c) {
      field += static_cast<char>(0xE0 | (c >> 12));
      field += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      field += static_cast<char>(0x80 | (c & 0x3F));
    }
    EXPECT_EQ(Typed(*keys, field, field.size() + 1), field + "\r");
  }
}

TEST_F(SwayTest, ARefusedFieldTypesNothing) {
  Start("us");
  if (IsSkipped() || HasFatalFailure()) return;
  const auto keys = Keys();
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->TypeField("12\x1D" "34"), KeyBackEnd::Typed::kRefused);
  EXPECT_EQ(Typed(*keys, "ok", 3), "ok\r");
}

TEST_F(SwayTest, ACompositorGoneFailsTheField) {
  Start("us");
  if (IsSkipped() || HasFatalFailure()) return;
  const auto keys = Keys();
  ASSERT_NE(keys, nullptr);
  const PollSource::Watch watch = keys->WhatToWatch();
  ASSERT_GE(watch.fd, 0);
  EXPECT_EQ(watch.events & POLLIN, POLLIN);
  sway_.reset();
  // The halt finds the socket hung up and serves it: then it watches it no more, rather than
  // waking again and again for a connection that is gone. The compositor's last events (its
  // windows closing) may come first, each served once.
  for (int wakes = 0; wakes < 20 && keys->WhatToWatch().fd >= 0; ++wakes) {
    pollfd watched{watch.fd, watch.events, 0};
    ASSERT_EQ(::poll(&watched, 1, 5000), 1);
    keys->Serve(watched.revents);
  }
  EXPECT_EQ(keys->WhatToWatch().fd, -1);
  EXPECT_EQ(keys->TypeField("abc"), KeyBackEnd::Typed::kFailed);
  EXPECT_NE(FailureCause().value_or("").find("the Wayland compositor at WAYLAND_DISPLAY="), std::string::npos)
      << FailureCause().value_or("");
  EXPECT_EQ(keys->TypeField("abc"), KeyBackEnd::Typed::kFailed);
}

// A run of one field ends right after it: the compositor has every key before the connection goes.
TEST_F(SwayTest, AFieldTypedJustBeforeTheRunEndsArrivesWhole) {
  std::string field;
  for (int at = 0; at < 2000; ++at) field += "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[at * 7 % 62];
  // A window starved of time under load may read too slowly for the compositor, which then drops
  // it: what it lost then says nothing of the typist, and a new compositor and window are tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Start("us");
    if (IsSkipped() || HasFatalFailure()) return;
    testing::ChildSetup setup;
    setup.argv = {SCANPIPE_WAYLAND_TYPIST_BINARY, field};
    setup.environment = {"WAYLAND_DISPLAY=" + sway_->socket()};
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    setup.output = output[1];
    const pid_t typist = testing::StartChild(setup);
    ::close(output[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(typist, &status, 0), typist);
    char said[256] = {};
    static_cast<void>(::read(output[0], said, sizeof said - 1));
    ::close(output[0]);
    const std::string text = sway_->TextOnceItHolds(field.size() + 1);
    if (text.size() < field.size() + 1 && sway_->ReceiverDropped()) continue;
    EXPECT_EQ(std::string(said), "whole\n");
    EXPECT_EQ(text, field + "\r");
    return;
  }
  FAIL() << "the compositor dropped the window in each attempt";
}

// A window busy for half a second while a long field is typed (its events unread meanwhile)
// keeps its connection and gets the field exactly: at the defaults, and with --key-delay 2,
// where each key goes alone (the compositor keeps about 360 sends for a window).
TEST_F(SwayTest, AWindowBusyForHalfASecondKeepsItsConnectionThroughALongField) {
  const struct {
    std::size_t length;
    std::optional<std::chrono::milliseconds> delay;
  } cases[] = {{1000, std::nullopt}, {10'000, std::nullopt}, {1000, 2ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.delay ? " characters, --key-delay 2" : " characters"));
    Start("us");
    if (IsSkipped() || HasFatalFailure()) return;
    KeyTypingSettings settings;
    settings.delayAfterKey = c.delay;
    const auto keys = Keys(settings);
    ASSERT_NE(keys, nullptr);
    std::string field;
    for (std::size_t at = 0; at < c.length; ++at) field += static_cast<char>('a' + at % 26);
    sway_->MakeReceiverBusy(500ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(keys->TypeField(field), KeyBackEnd::Typed::kWhole) << FailureCause().value_or("");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = sway_->TextOnceItHolds(field.size() + 1);
    EXPECT_FALSE(sway_->ReceiverDropped());
    EXPECT_EQ(text.size(), field.size() + 1);
    EXPECT_TRUE(text == field + "\r");
    std::printf("busy window, %zu characters%s: %.2f s, %.0f characters a second, %s\n", c.length,
                c.delay ? " --key-delay 2" : "", seconds, static_cast<double>(c.length) / seconds,
                sway_->ReceiverDropped() ? "window dropped" : "kept");
  }
}

// A window that reads nothing for long enough is dropped by the compositor, and the keys after
// that reach no window: the field is failed, saying so, not reported typed. The compositor only
// lets go of the window once it reads again, so it is seen where that comes before the field's end.
TEST_F(SwayTest, AWindowTheCompositorDropsMidFieldFailsTheField) {
  Start("us");
  if (IsSkipped() || HasFatalFailure()) return;
  const auto keys = Keys({});
  ASSERT_NE(keys, nullptr);
  // Stopped for the first half of the field's 6 s: some 270 sends of 32 keys each, where the
  // compositor keeps about 100.
  const std::string field(20'000, 'x');
  sway_->MakeReceiverBusy(3s);
  EXPECT_EQ(keys->TypeField(field), KeyBackEnd::Typed::kFailed);
  ASSERT_TRUE(sway_->ReceiverDropped()) << "the compositor kept the window: nothing to see";
  const std::string cause = FailureCause().value_or("");
  EXPECT_NE(cause.find("went away while the field was typed (a compositor drops a window that reads nothing for too "
                       "long): the keys after that reached no window, and the field was not typed whole"),
            std::string::npos)
      << cause;
}

// Every key that went down came up, in the window's own events.
bool EveryKeyReleased(const std::string& events, std::string& held) {
  std::vector<std::string> down;
  std::istringstream lines(events);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("press ", 0) == 0) down.push_back(line.substr(6));
    if (line.rfind("release ", 0) == 0) std::erase(down, line.substr(8));
  }
  for (const auto& key : down) held += key + " ";
  return down.empty();
}

TEST_F(SwayTest, StoppedBySigtermMidFieldNoKeyStaysDown) {
  Start("us");
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string field = "abcdefghijklmnopqrstuvwxyz0123456789";
  testing::ChildSetup setup;
  setup.argv = {SCANPIPE_WAYLAND_TYPIST_BINARY, "--delay", "40", field};
  setup.environment = {"WAYLAND_DISPLAY=" + sway_->socket()};
  const pid_t typist = testing::StartChild(setup);
  const std::string begun = sway_->TextOnceItHolds(4);
  ASSERT_GE(begun.size(), 4u) << sway_->Log();
  ::kill(typist, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(typist, &status, 0), typist);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  // The window hears of the keyboard's end through the compositor: a round trip of the
  // session's keyboard comes after it.
  EXPECT_EQ(sessionKeyboard_->TypeField(""), KeyBackEnd::Typed::kWhole);
  const std::string text = sway_->TextOnceItHolds(begun.size() + 1);
  EXPECT_LT(text.size(), field.size() + 1) << "stopped mid field";
  EXPECT_EQ(text.substr(0, text.size() - 1), field.substr(0, text.size() - 1)) << text;
  std::string held;
  EXPECT_TRUE(EveryKeyReleased(sway_->Events(), held)) << "held: " << held << "\n" << sway_->Events();
}

}  // namespace
}  // namespace scanpipe::host
