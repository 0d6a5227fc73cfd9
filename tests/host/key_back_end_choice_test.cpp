// Which back end a run types through: the one named, or for auto the one the session has, and
// the cause line when none can be had. The three openers are stand-ins that fail as the real
// ones do where their display or device is missing, so nothing here types into this machine.

#include "platform/host/keys/key_back_end_choice.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/machine/host_cpu.h"
#include "platform/host/machine/host_keystrokes.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {
namespace {

class FakeKeys : public KeyBackEnd {
 public:
  FakeKeys(std::string name, Typed answer, int& serves) : name_(std::move(name)), answer_(answer), serves_(serves) {}
  std::string_view Name() const override { return name_; }
  Typed TypeField(std::string_view bytes) override {
    typed += bytes;
    return answer_;
  }
  // Due at once, so that every poll of the halt's connections serves it.
  Watch WhatToWatch() const override { return {-1, 0, Clock::now()}; }
  void Serve(short) override { ++serves_; }
  std::string typed;

 private:
  std::string name_;
  Typed answer_;
  int& serves_;
};

enum class Wayland { kOpens, kNotOffered, kUnreachable };

struct Openers {
  Wayland wayland = Wayland::kUnreachable;
  bool x11 = false;
  bool uinput = false;
  KeyBackEnd::Typed answer = KeyBackEnd::Typed::kWhole;
  std::string tried;  // "wayland x11 uinput ", in the order they were asked
  int serves = 0;     // of the back ends made, by the halt

  KeyBackEndOpeners Make() {
    return {
        [this](const KeyTypingSettings&, bool& offered) -> std::unique_ptr<KeyBackEnd> {
          tried += "wayland ";
          offered = wayland != Wayland::kNotOffered;
          if (wayland == Wayland::kOpens) return std::make_unique<FakeKeys>("Wayland", answer, serves);
          NoteFailureCause(wayland == Wayland::kNotOffered ? "the compositor offers no zwp_virtual_keyboard_manager_v1"
                                                           : "wayland-0 cannot be reached: Connection refused");
          return nullptr;
        },
        [this](const KeyTypingSettings&) -> std::unique_ptr<KeyBackEnd> {
          tried += "x11 ";
          if (x11) return std::make_unique<FakeKeys>("X11", answer, serves);
          NoteFailureCause("typing through X11 is not in this build");
          return nullptr;
        },
        [this](const KeyTypingSettings&, const KeyboardLayoutName&) -> std::unique_ptr<KeyBackEnd> {
          tried += "uinput ";
          if (uinput) return std::make_unique<FakeKeys>("uinput", answer, serves);
          NoteFailureCause("/dev/uinput cannot be opened for writing (No such file or directory)");
          return nullptr;
        },
    };
  }
};

TEST(KeyBackEndChoiceTest, AutoTakesTheSessionsWayAndNeverXTestInAWaylandSession) {
  using Kind = KeyBackEndKind;
  struct Case {
    const char* what;
    Kind kind;
    KeySession session;
    Wayland wayland;
    bool x11;
    bool uinput;
    const char* tried;
    const char* chosen;  // empty: none, and `cause` is noted
    const char* cause = "";
  };
  const Case cases[] = {
      {"wayland with a virtual keyboard", Kind::kAuto, {true, true}, Wayland::kOpens, true, true, "wayland ", "Wayland"},
      {"wayland without one: uinput, not Xwayland", Kind::kAuto, {true, true}, Wayland::kNotOffered, true, true,
       "wayland uinput ", "uinput"},
      {"wayland without one, uinput missing", Kind::kAuto, {true, false}, Wayland::kNotOffered, true, false,
       "wayland uinput ", "",
       "no way to type in this Wayland session: the compositor offers no zwp_virtual_keyboard_manager_v1; and "
       "/dev/uinput cannot be opened for writing (No such file or directory)"},
      {"a compositor out of reach is the fault", Kind::kAuto, {true, true}, Wayland::kUnreachable, true, true,
       "wayland ", "", "wayland-0 cannot be reached: Connection refused"},
      {"X11 alone", Kind::kAuto, {false, true}, Wayland::kOpens, true, true, "x11 ", "X11"},
      {"X11 alone, not in the build", Kind::kAuto, {false, true}, Wayland::kOpens, false, true, "x11 ", "",
       "typing through X11 is not in this build"},
      {"no display", Kind::kAuto, {false, false}, Wayland::kOpens, true, true, "uinput ", "uinput"},
      {"no display, no uinput", Kind::kAuto, {false, false}, Wayland::kOpens, true, false, "uinput ", "",
       "/dev/uinput cannot be opened for writing (No such file or directory)"},
      {"named: x11 in a Wayland session", Kind::kX11, {true, true}, Wayland::kOpens, true, true, "x11 ", "X11"},
      {"named: uinput beside a display", Kind::kUinput, {true, true}, Wayland::kOpens, true, true, "uinput ", "uinput"},
      {"named: wayland, not offered", Kind::kWayland, {true, false}, Wayland::kNotOffered, true, true, "wayland ", "",
       "the compositor offers no zwp_virtual_keyboard_manager_v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFailureCause();
    Openers openers;
    openers.wayland = c.wayland;
    openers.x11 = c.x11;
    openers.uinput = c.uinput;
    const auto keys = OpenKeyBackEnd(c.kind, {}, {"us", ""}, c.session, openers.Make());
    EXPECT_EQ(openers.tried, c.tried);
    EXPECT_EQ(keys ? std::string(keys->Name()) : "", c.chosen);
    EXPECT_EQ(FailureCause().value_or(""), c.cause) << "a way found leaves no cause behind";
  }
}

// The host's service over the chosen back end: the run-time error for each way a field can end,
// and the back end one of the halt's connections only while it is open.
TEST(KeyBackEndChoiceTest, TheHostsKeystrokesGiveEachOutcomeItsErrorAndLeaveTheHaltWhenClosed) {
  struct Case {
    KeyBackEnd::Typed answer;
    std::uint8_t error;
  };
  const Case cases[] = {{KeyBackEnd::Typed::kWhole, 0}, {KeyBackEnd::Typed::kRefused, 5}, {KeyBackEnd::Typed::kFailed, 57}};
  const std::uint8_t field[] = {'a', '1'};
  for (const Case& c : cases) {
    HostCpu cpu;
    Openers openers;
    openers.uinput = true;
    openers.answer = c.answer;
    {
      HostKeystrokes keys(cpu, {KeyBackEndKind::kUinput, {}, KeyboardLayoutName{"us", ""}}, openers.Make());
      EXPECT_EQ(keys.TypeField(field), 52) << "typed into before the open";
      ASSERT_EQ(keys.Open(), 0);
      EXPECT_EQ(keys.TypeField(field), c.error);
      EXPECT_TRUE(cpu.ServeConnections(std::chrono::milliseconds(0)));
      EXPECT_EQ(openers.serves, 1) << "the open back end is one of the halt's connections";
      keys.Close();
      EXPECT_EQ(keys.TypeField(field), 52) << "typed into after the close";
      EXPECT_TRUE(cpu.ServeConnections(std::chrono::milliseconds(0)));
      EXPECT_EQ(openers.serves, 1) << "a closed one is not";
    }
  }
  HostCpu cpu;
  Openers none;
  HostKeystrokes keys(cpu, {KeyBackEndKind::kUinput, {}, KeyboardLayoutName{"us", ""}}, none.Make());
  EXPECT_EQ(keys.Open(), 68);
}

}  // namespace
}  // namespace scanpipe::host
