// Fields as the keys that type them, in the layouts users have: each character at the key and
// level its layout gives it, Caps Lock turning letters around, and a refusal naming the first
// character the layout cannot type.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/host/keys/key_planner.h"
#include "platform/host/process/failure_cause.h"
#include "tests/host/support/key_names.h"

namespace scanpipe::host {
namespace {

using testing::PlanText;

const XkbLibrary& Xkb() {
  static const std::unique_ptr<XkbLibrary> library = LoadXkbLibrary();
  if (!library) ADD_FAILURE() << FailureCause().value_or("libxkbcommon not loaded");
  return *library;
}

constexpr LockedModifiers kNone{};
constexpr LockedModifiers kCaps{.capsLock = true};

struct PlanCase {
  const char* layout;
  LockedModifiers locked;
  const char* field;
  const char* plan;     // the keys, or null for a refusal
  const char* refusal;  // what the cause says then
  KeyCharset charset = KeyCharset::kUtf8;
  ControlCharacterAction control = ControlCharacterAction::kRefuse;
  const char* controlKey = "";
};

TEST(KeyPlanTest, FieldsAsKeysOrRefused) {
  const char* const kRuA = "the keyboard layout ru cannot type \"A\" (U+0041): nothing of the field was typed";
  const PlanCase cases[] = {
      // '@' on a level of its own in each layout; none in Russian.
      {"us", kNone, "@", "shift+2", nullptr},
      {"de", kNone, "@", "altgr+q", nullptr},
      {"de", kNone, "\u03A9", "shift+altgr+q", nullptr},
      {"fr", kNone, "@", "altgr+0", nullptr},
      {"ch:fr", kNone, "@", "altgr+2", nullptr},
      {"us:dvorak", kNone, "@", "shift+2", nullptr},
      {"ru", kNone, "@", nullptr, "the keyboard layout ru cannot type \"@\" (U+0040)"},
      // The euro: AltGr+E where the layout has it, before the dedicated key, which is the only
      // place for it in us.
      {"de", kNone, "\u20AC", "altgr+e", nullptr},
      {"us", kNone, "\u20AC", "euro", nullptr},
      // ü, from each charset; Caps Lock makes the plain key give Ü.
      {"de", kNone, "\u00FC", "leftbrace", nullptr},
      {"de", kNone, "\x81", "leftbrace", nullptr, KeyCharset::kCodePage437},
      {"de", kNone, "\xFC", "leftbrace", nullptr, KeyCharset::kLatin1},
      {"de", kCaps, "\u00FC", "shift+leftbrace", nullptr},
      {"ch:fr", kNone, "\u00FC", "shift+leftbrace", nullptr},
      // Swiss French puts ü on è's Shift level: under Caps Lock both levels give capitals.
      {"ch:fr", kCaps, "\u00FC", nullptr, "the keyboard layout ch:fr cannot type \"ü\" (U+00FC)"},
      {"us", kNone, "\u00FC\u00E9", nullptr, "the keyboard layout us cannot type \"ü\" (U+00FC)"},
      // Letters where the layout has them, and their case under Caps Lock.
      {"us", kNone, "Ab1", "shift+a b 1", nullptr},
      {"us", kCaps, "Ab1", "a shift+b 1", nullptr},
      {"de", kCaps, "Ab1", "a shift+b 1", nullptr},
      {"fr", kNone, "qwerty1", "a z e r t y shift+1", nullptr},
      {"us:dvorak", kNone, "qwerty", "x comma d o k t", nullptr},
      {"de", kNone, "qwertz/", "q w e r t y shift+7", nullptr},
      {"us", kNone, "*", "shift+8", nullptr},  // the main block's, not the keypad's
      {"ru", kNone, "A", nullptr, kRuA},
      {"ru", kCaps, "1A", nullptr, kRuA},
      {"ru", kNone, "\u0430\u0411", "f shift+comma", nullptr},
      // TAB types Tab whatever the control rule; GS follows it.
      {"us", kNone, "a\tb", "a tab b", nullptr},
      {"us", kNone, "01\x1D" "17", nullptr,
       "the field holds the control character U+001D (GS): nothing of the field was typed"},
      {"us", kNone, "01\x1D" "17", "0 1 1 7", nullptr, KeyCharset::kUtf8, ControlCharacterAction::kDrop},
      {"us", kNone, "1\x1D" "2", "1 ctrl+rightbrace 2", nullptr, KeyCharset::kUtf8, ControlCharacterAction::kTypeKey,
       "ctrl+bracketright"},
      {"de", kNone, "\x1D", "ctrl+altgr+9", nullptr, KeyCharset::kUtf8, ControlCharacterAction::kTypeKey,
       "ctrl+bracketright"},
      {"us", kNone, "\x1D", "ctrl+shift+rightbrace", nullptr, KeyCharset::kUtf8, ControlCharacterAction::kTypeKey,
       "ctrl+shift+braceright"},
      {"us", kNone, "\x7F", nullptr, "the control character U+007F (DEL)"},
      {"us", kNone, "\x9F", nullptr, "the control character U+009F:", KeyCharset::kLatin1},
      // Code page 437's first upper byte, Ç: ç's key under Caps Lock.
      {"fr", kCaps, "\x80", "9", nullptr, KeyCharset::kCodePage437},
      {"us", kNone, "a\xC3", nullptr, "the field is not UTF-8 at its byte 2 (C3h): nothing of the field was typed"},
      {"us", kNone, "\xED\xA0\x80", nullptr, "not UTF-8 at its byte 1 (EDh)"},
      {"us", kNone, "\xC0\xAF", nullptr, "not UTF-8 at its byte 1 (C0h)"},
      {"us", kNone, "", "", nullptr},
      {"de", kNone, "\x1D", "altgr+q", nullptr, KeyCharset::kUtf8, ControlCharacterAction::kTypeKey, "altgr+q"},
      {"de", kNone, "\x1D", "alt+q", nullptr, KeyCharset::kUtf8, ControlCharacterAction::kTypeKey, "alt+q"},
      // The last code point decodes (and no layout has it); a lead byte where a continuation
      // byte belongs does not.
      {"us", kNone, "\xF4\x8F\xBF\xBF", nullptr, "cannot type \"\xF4\x8F\xBF\xBF\" (U+10FFFF)"},
      {"us", kNone, "\xC3\xC3", nullptr, "not UTF-8 at its byte 1 (C3h)"},
      // The default takes a field as UTF-8 where it is, else as code page 437, whole.
      {"fr", kNone, "\xC3\xA9", "2", nullptr, KeyCharset::kAuto},
      {"fr", kNone, "\x82", "2", nullptr, KeyCharset::kAuto},
      {"fr", kNone, "\xC3\xA9\x82", nullptr, "cannot type \"\u251C\" (U+251C)", KeyCharset::kAuto},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(std::string(c.layout).append(c.locked.capsLock ? " with Caps Lock: " : ": ").append(c.field));
    const auto planner = KeyPlanner::Make(Xkb(), *ParseKeyboardLayoutName(c.layout),
                                          {.charset = c.charset, .control = c.control, .controlKey = c.controlKey});
    ASSERT_TRUE(planner) << FailureCause().value_or("");
    ClearFailureCause();
    const auto plan = planner->PlanField(c.field, c.locked);
    if (c.plan != nullptr) {
      ASSERT_TRUE(plan) << FailureCause().value_or("");
      EXPECT_EQ(PlanText(*plan), c.plan);
    } else {
      EXPECT_FALSE(plan) << PlanText(*plan);
      EXPECT_NE(FailureCause().value_or("").find(c.refusal), std::string::npos) << FailureCause().value_or("");
    }
  }
}

// The keypad's digits are there only with Num Lock on; without it the keypad moves the cursor.
TEST(KeyPlanTest, KeypadKeysFollowNumLock) {
  constexpr xkb_keysym_t kKeypad1 = 0xFFB1;
  const auto keymap = LayoutKeymap::Compile(Xkb(), {"us", ""});
  ASSERT_TRUE(keymap);
  EXPECT_EQ(keymap->FindKeysym(kKeypad1, {.numLock = true}), (KeyStroke{{}, KEY_KP1}));
  EXPECT_EQ(keymap->FindKeysym(kKeypad1, kNone), std::nullopt);
  EXPECT_EQ(keymap->FindKeysym(kKeypad1, {.capsLock = true, .numLock = true}), (KeyStroke{{}, KEY_KP1}));
}

TEST(KeyPlanTest, TheLineEndIsAKeyOrNone) {
  const std::pair<LineEndKey, const char*> cases[] = {
      {LineEndKey::kReturn, "enter"}, {LineEndKey::kTab, "tab"}, {LineEndKey::kNone, ""}};
  for (const auto& [end, keys] : cases) {
    KeyPlanSettings settings;
    settings.lineEnd = end;
    const auto planner = KeyPlanner::Make(Xkb(), {"fr", ""}, settings);
    ASSERT_TRUE(planner);
    EXPECT_EQ(PlanText(planner->PlanLineEnd(kCaps)), keys);
  }
}

TEST(KeyPlanTest, ALayoutOrControlKeyThatIsNotThereIsRefusedBeforeAnyField) {
  struct Case {
    KeyboardLayoutName layout;
    const char* controlKey;  // null: no control key
    const char* cause;
  };
  const Case cases[] = {
      {{"xx", ""}, nullptr, "there is no keyboard layout xx in the keyboard data (/usr/share/X11/xkb, Debian package xkb-data)"},
      {{"us", "nosuch"}, nullptr, "no keyboard layout us:nosuch"},
      {{"us", ""}, "ctrl+nosuchkey", "\"ctrl+nosuchkey\", names no key: keyboard layout us"},
      {{"us", ""}, "ctrl+Cyrillic_a", "\"ctrl+Cyrillic_a\", is not on the keyboard layout us"},
      {{"us", ""}, "hyper+a", "is not a key name after modifiers (ctrl, shift, alt, altgr)"},
      {{"us", ""}, "ctrl+", "is not a key name after modifiers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controlKey != nullptr ? c.controlKey : c.layout.Text());
    ClearFailureCause();
    KeyPlanSettings settings;
    if (c.controlKey != nullptr) {
      settings.control = ControlCharacterAction::kTypeKey;
      settings.controlKey = c.controlKey;
    }
    EXPECT_FALSE(KeyPlanner::Make(Xkb(), c.layout, settings));
    EXPECT_NE(FailureCause().value_or("").find(c.cause), std::string::npos) << FailureCause().value_or("");
  }
}

TEST(KeyPlanTest, AMissingLibraryNamesItsDebianPackage) {
  ClearFailureCause();
  EXPECT_FALSE(LoadXkbLibrary("libxkbcommon-missing.so.0"));
  EXPECT_NE(FailureCause().value_or("").find("typing keys needs libxkbcommon-missing.so.0, which cannot be loaded ("),
            std::string::npos);
  EXPECT_NE(FailureCause().value_or("").find("): install the Debian package libxkbcommon0"), std::string::npos);
  // A library of that name that is something else.
  ClearFailureCause();
  EXPECT_FALSE(LoadXkbLibrary("libc.so.6"));
  EXPECT_EQ(FailureCause().value_or(""), "libc.so.6 has no xkb_context_new: install the Debian package libxkbcommon0");
}

// Loaded only when keys are typed: a run without them starts as it did.
TEST(KeyPlanTest, TheProgramDoesNotLinkLibxkbcommon) {
  std::string dynamic;
  FILE* readelf = ::popen("readelf -d " SCANPIPE_BINARY, "r");
  ASSERT_NE(readelf, nullptr);
  for (char buffer[512]; std::fgets(buffer, sizeof buffer, readelf) != nullptr;) dynamic += buffer;
  ASSERT_EQ(::pclose(readelf), 0);
  EXPECT_NE(dynamic.find("(NEEDED)"), std::string::npos);
  EXPECT_EQ(dynamic.find("xkbcommon"), std::string::npos) << dynamic;
}

}  // namespace
}  // namespace scanpipe::host
