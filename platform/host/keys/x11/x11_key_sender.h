#pragma once
// A key plan sent through XTest: modifiers pressed before their key and released after it, each
// key's press and release in one flush. A pause follows each key when a delay is asked for; the
// stop signals come through only there or between strokes, after a flush, so that a signal's
// handler writes its releases between whole requests. Every modifier held is released on every way out:
// the end of its stroke, a failure, an exception, and a signal that ends the run. A key of
// another layout group is typed with that group locked, and Caps Lock or Shift Lock is lifted for
// a field planned without it; the group in force and the locks are put back on every way out too.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/host/keys/field_under_way.h"
#include "platform/host/keys/key_plan.h"
#include "platform/host/keys/x11/x11_connection.h"

namespace scanpipe::host {

class X11KeySender {
 public:
  // `delayAfterKey`: none given, 0 after a key of the layout. `group`: the one in force.
  // `liftLocks`: the locked modifiers (x11::kLockMask, kShiftMask) unlocked for the field.
  X11KeySender(X11Connection& connection, std::optional<std::chrono::milliseconds> delayAfterKey, std::uint8_t group,
               std::uint8_t liftLocks);
  ~X11KeySender();  // the locks put back, if a failure left them changed
  X11KeySender(const X11KeySender&) = delete;
  X11KeySender& operator=(const X11KeySender&) = delete;

  enum class Sent { kWhole, kStopped, kFailed };
  // kFailed, with the cause noted, when the connection failed; kStopped when a stop came while
  // typing, the rest of the plan left out. `field` is told of each stroke once its key is out.
  // A plan typed in rounds, its key codes bound anew between them: at each of `startAt` (strokes,
  // rising), once the server has taken the keys before it (a round trip) and the window has had
  // `settle` to look them up, `bind` is called with the round's number (1 for the first of them).
  struct Rounds {
    std::vector<std::size_t> startAt;
    std::chrono::milliseconds settle{0};
    std::function<bool(std::size_t round)> bind;
  };
  [[nodiscard]] Sent Type(const KeyPlan& plan, FieldUnderWay& field, const Rounds& rounds);
  // The plan's strokes that went out whole.
  std::size_t typed() const { return typed_; }

 private:
  [[nodiscard]] bool TypeStroke(const KeyStroke& stroke, FieldUnderWay& field);
  void ChangeLocks(std::uint8_t group, bool lifted);
  [[nodiscard]] bool PutLocksBack();

  X11Connection& connection_;
  std::chrono::milliseconds delay_;
  std::uint8_t group_;  // the one in force before the field
  std::uint8_t liftLocks_;
  std::uint8_t lockedGroup_;
  bool lifted_ = false;
  int emergencyRestore_ = -1;
  std::size_t typed_ = 0;
};

}  // namespace scanpipe::host
