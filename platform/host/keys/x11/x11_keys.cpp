#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/keys/key_back_ends.h"
#include "platform/host/keys/x11/x11_connection.h"
#include "platform/host/keys/x11/x11_key_sender.h"
#include "platform/host/keys/x11/x11_library.h"
#include "platform/host/keys/x11/x11_spare_keycodes.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/standard_error_diagnostics.h"

namespace scanpipe::host {

namespace {

// XTest on the server DISPLAY names. Its keymap and lock states are read again for each field,
// so a layout switched between fields is the one typed in.
class X11Keys final : public KeyBackEnd {
 public:
  X11Keys(std::unique_ptr<X11Library> x11, std::unique_ptr<X11Connection> connection, KeyTypingSettings settings)
      : x11_(std::move(x11)), connection_(std::move(connection)), spare_(*connection_), settings_(std::move(settings)) {}

  // The loans go with the back end at the end of a run, but not before a window behind on its
  // events has had the settling time: cleared at once, its last keys would read as nothing.
  ~X11Keys() override {
    if (connection_->lost() || !spare_.lending()) return;
    if (const auto at = spare_.settleAt()) {
      const auto left = *at - PollSource::Clock::now();
      if (left > PollSource::Clock::duration::zero()) std::this_thread::sleep_for(left);
    }
  }

  std::string_view Name() const override { return "X11"; }

  Watch WhatToWatch() const override {
    if (connection_->lost()) return {};
    return {connection_->fd(), POLLIN, spare_.settleAt()};
  }
  // The keymap's change notes, ours among them, read so that the server never waits on us; the
  // lent key codes cleared once they have settled.
  void Serve(short) override {
    connection_->DrainEvents();
    if (spare_.settleAt() && *spare_.settleAt() <= PollSource::Clock::now()) {
      // A failure here is the connection's, which the next field meets.
      [[maybe_unused]] const bool cleared = spare_.Clear();
    }
  }

  Typed TypeField(std::string_view bytes) override {
    X11Connection::ServerKeymap server = connection_->ReadKeymap();
    if (!server.keymap) return Typed::kFailed;
    const auto shift = server.keymap->ModifierKey(LayoutKeymap::Modifier::kShift);
    const xkb_layout_index_t group = server.keymap->group();
    const auto planner = KeyPlanner::Make(*x11_->xkb, std::move(server.keymap), settings_.plan);
    if (!planner) return Typed::kRefused;
    spare_.StartField();
    // The keys of the layout's groups first, with the lock states in force; failing that, Caps
    // Lock lifted for the field (what a client makes of a lent key under it is its own guess:
    // Xlib gives nothing for ß with Shift), and spare key codes for what no group has.
    LockedModifiers locked = server.locked;
    std::optional<KeyPlan> planned = planner->PlanField(bytes, locked);
    if (!planned) {
      locked.capsLock = false;
      const auto lend = [&](char32_t character, std::size_t strokeAt) -> std::optional<KeyStroke> {
        const xkb_keysym_t keysym = x11_->xkb_utf32_to_keysym(static_cast<std::uint32_t>(character));
        if (keysym == xkb::kNoSymbol) return std::nullopt;
        const auto lent = spare_.Lend(keysym, shift.has_value(), strokeAt);
        if (!lent) return std::nullopt;
        return KeyStroke{lent->shifted ? std::vector<std::uint16_t>{*shift} : std::vector<std::uint16_t>{}, lent->key,
                         static_cast<std::uint8_t>(group)};
      };
      planned = planner->PlanField(bytes, locked, lend);
      if (!planned) {
        // The planner names the character; that the spare key codes ran out says more.
        if (spare_.ranOut()) spare_.NoteRanOut();
        return Typed::kRefused;
      }
      // The first try's cause was answered by the second.
      ClearFailureCause();
    }
    KeyPlan plan = *planned;
    const std::size_t characters = plan.size();
    const KeyPlan lineEnd = planner->PlanLineEnd(locked);
    plan.insert(plan.end(), lineEnd.begin(), lineEnd.end());

    if (!spare_.Bind()) {
      spare_.EndField(0);
      return Typed::kFailed;
    }
    // Shift Lock turns every level over; the plans are made without it, and it is lifted for them.
    const unsigned capsLift = locked.capsLock != server.locked.capsLock ? x11::kLockMask : 0;
    const unsigned shiftLift = server.shiftLocked ? x11::kShiftMask : 0;
    const auto liftLocks = static_cast<std::uint8_t>(capsLift | shiftLift);
    X11KeySender sender(*connection_, settings_.delayAfterKey, static_cast<std::uint8_t>(group), liftLocks);
    FieldUnderWay field(characters);
    const X11KeySender::Sent sent = sender.Type(
        plan, field,
        {spare_.laterRounds(), X11SpareKeycodes::kSettle, [&](std::size_t round) { return spare_.Bind(round); }});
    spare_.EndField(sender.typed());
    switch (sent) {
      case X11KeySender::Sent::kWhole: return Typed::kWhole;
      case X11KeySender::Sent::kFailed: return Typed::kFailed;
      case X11KeySender::Sent::kStopped: break;
    }
    stoppedAt_ = {std::min(sender.typed(), characters), characters};
    return Typed::kStopped;
  }

 private:
  std::unique_ptr<X11Library> x11_;
  std::unique_ptr<X11Connection> connection_;
  X11SpareKeycodes spare_;
  KeyTypingSettings settings_;
};

}  // namespace

std::unique_ptr<KeyBackEnd> OpenX11Keys(const KeyTypingSettings& settings) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    NoteFailureCause("DISPLAY is not set: there is no X server to type into (in a text console or a kiosk, --keys=uinput)");
    return nullptr;
  }
  auto x11 = LoadX11Library();
  if (!x11) return nullptr;
  auto connection = X11Connection::Open(*x11, display);
  if (!connection) return nullptr;
  if (const std::vector<int> released = connection->ReleaseKeysLeftDown(); !released.empty()) {
    std::string codes;
    for (const int code : released) codes.append(codes.empty() ? "" : ", ").append(std::to_string(code));
    StandardErrorDiagnostics().Say(std::string("keys left down on ")
                                       .append(connection->name())
                                       .append(" by an earlier run were released (key codes ")
                                       .append(codes)
                                       .append(")"));
  }
  return std::make_unique<X11Keys>(std::move(x11), std::move(connection), settings);
}

}  // namespace scanpipe::host
