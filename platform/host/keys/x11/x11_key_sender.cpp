#include "platform/host/keys/x11/x11_key_sender.h"

#include <time.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/host/keys/key_pause.h"
#include "platform/host/keys/x11/x11_library.h"
#include "platform/host/keys/x11/x11_requests.h"
#include "platform/host/process/emergency_write.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

namespace {

std::uint8_t Keycode(std::uint16_t key) { return static_cast<std::uint8_t>(key + xkb::kEvdevOffset); }

// A modifier down from its press until this ends: its release is registered for a signal before
// the press is sent, and sent when it is let go or, failing that, when this is destroyed.
class HeldModifier {
 public:
  HeldModifier(X11Connection& connection, std::uint16_t key)
      : connection_(connection),
        keycode_(Keycode(key)),
        release_(FakeKeyReleaseRequest(connection.xtestOpcode(), keycode_)),
        emergency_(RegisterEmergencyWrite(connection.fd(), release_)) {}
  ~HeldModifier() {
    if (!released_ && !connection_.lost()) {
      connection_.x11().XTestFakeKeyEvent(connection_.display(), keycode_, 0, 0);
      connection_.x11().XFlush(connection_.display());
    }
    UnregisterEmergencyWrite(emergency_);
  }
  HeldModifier(const HeldModifier&) = delete;
  HeldModifier& operator=(const HeldModifier&) = delete;

  [[nodiscard]] bool Press() {
    connection_.x11().XTestFakeKeyEvent(connection_.display(), keycode_, 1, 0);
    return connection_.Flush();
  }
  [[nodiscard]] bool Release() {
    connection_.x11().XTestFakeKeyEvent(connection_.display(), keycode_, 0, 0);
    released_ = connection_.Flush();
    return released_;
  }

 private:
  X11Connection& connection_;
  std::uint8_t keycode_;
  std::array<std::uint8_t, kFakeInputRequestBytes> release_;
  int emergency_;
  bool released_ = false;
};

}  // namespace

X11KeySender::X11KeySender(X11Connection& connection, std::optional<std::chrono::milliseconds> delayAfterKey,
                           std::uint8_t group, std::uint8_t liftLocks)
    : connection_(connection), delay_(delayAfterKey.value_or(std::chrono::milliseconds{0})), group_(group),
      liftLocks_(liftLocks), lockedGroup_(group) {}

X11KeySender::~X11KeySender() {
  if (!connection_.lost()) {
    [[maybe_unused]] const bool putBack = PutLocksBack();
  }
  UnregisterEmergencyWrite(emergencyRestore_);
}

// The request that puts them back is ready for a signal's handler before anything changes.
void X11KeySender::ChangeLocks(std::uint8_t group, bool lifted) {
  if (emergencyRestore_ < 0) {
    const auto restore = LockStateRequest(connection_.xkbOpcode(), group_, liftLocks_, liftLocks_);
    emergencyRestore_ = RegisterEmergencyWrite(connection_.fd(), restore);
  }
  const X11Library& x11 = connection_.x11();
  if (group != lockedGroup_) x11.XkbLockGroup(connection_.display(), x11::kUseCoreKeyboard, group);
  if (lifted != lifted_) {
    x11.XkbLockModifiers(connection_.display(), x11::kUseCoreKeyboard, liftLocks_, lifted ? 0 : liftLocks_);
  }
  lockedGroup_ = group;
  lifted_ = lifted;
}

bool X11KeySender::PutLocksBack() {
  if (lockedGroup_ == group_ && !lifted_) return true;
  ChangeLocks(group_, false);
  return connection_.Flush();
}

X11KeySender::Sent X11KeySender::Type(const KeyPlan& plan, FieldUnderWay& field, const Rounds& rounds) {
  typed_ = 0;
  std::size_t round = 0;
  const TypingStop stop;
  for (const KeyStroke& stroke : plan) {
    if (round < rounds.startAt.size() && rounds.startAt[round] == typed_) {
      ++round;
      // A window looks a key up in the keymap it fetches when it reads the key, however late:
      // the key codes keep this round's characters until it has had the time to.
      if (!connection_.Sync()) return Sent::kFailed;
      PauseBetweenKeys(rounds.settle);
      if (stop.Came()) break;
      if (!rounds.bind(round)) return Sent::kFailed;
    }
    // Sent with the stroke's own flush, ahead of its keys.
    if (stroke.group != lockedGroup_ || (liftLocks_ != 0) != lifted_) ChangeLocks(stroke.group, liftLocks_ != 0);
    if (!TypeStroke(stroke, field)) return Sent::kFailed;
    ++typed_;
    if (typed_ < plan.size() && stop.Came()) break;
  }
  if (!PutLocksBack()) return Sent::kFailed;
  return typed_ == plan.size() ? Sent::kWhole : Sent::kStopped;
}

bool X11KeySender::TypeStroke(const KeyStroke& stroke, FieldUnderWay& field) {
  std::vector<std::unique_ptr<HeldModifier>> modifiers;
  // On a way out the modifiers still down come up last pressed first, as a typist lets go.
  struct ReleaseInReverse {
    std::vector<std::unique_ptr<HeldModifier>>& keys;
    ~ReleaseInReverse() {
      while (!keys.empty()) keys.pop_back();
    }
  } releaseInReverse{modifiers};
  for (const std::uint16_t modifier : stroke.modifiers) {
    modifiers.push_back(std::make_unique<HeldModifier>(connection_, modifier));
    if (!modifiers.back()->Press()) return false;
    PauseBetweenKeys(delay_);
  }
  const x11::KeySym keycode = Keycode(stroke.key);
  connection_.x11().XTestFakeKeyEvent(connection_.display(), static_cast<unsigned>(keycode), 1, 0);
  connection_.x11().XTestFakeKeyEvent(connection_.display(), static_cast<unsigned>(keycode), 0, 0);
  if (!connection_.Flush()) return false;
  // Typed, whatever ends the run now: its modifiers come up on the signal's way out.
  field.Sent(typed_ + 1);
  // A lent key needs no pause of its own: the server takes a connection's input events in before
  // its next request, so every key is sent on before a later keymap change (the binding itself
  // was answered before the field's first key).
  PauseBetweenKeys(delay_);
  while (!modifiers.empty()) {
    if (!modifiers.back()->Release()) return false;
    modifiers.pop_back();
    PauseBetweenKeys(delay_);
  }
  return true;
}

}  // namespace scanpipe::host
