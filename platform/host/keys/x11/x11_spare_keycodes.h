#pragma once
// Key codes the server's keymap leaves empty, lent to the characters the layout cannot type
// (typed with Caps Lock and Shift Lock lifted). A character gets a key code of its own, bound as
// [keysym, keysym]; once no empty key code is left, it shares one lent to the field with another
// (its Shift level), which doubles what a field can hold. A key code is never bound anew while a
// reader may still look up a key typed on it: a client reads its keys late, and looks each up in
// the keymap it has by then, so the binding must stay until it has read them (a shared key
// code's plain level keeps its character, the only one typed on it before). Hence:
// - every binding a round of the field needs reaches the server (a round trip) before its first
//   key, and none changes during the round;
// - a field with more such characters than the key codes hold is typed in rounds: the key codes
//   lent to one round are bound anew for the next only once the server has taken its keys (a
//   round trip), so a window that reads them that late may see the next round's characters;
// - a character keeps its key code from field to field while it is lent; a new one takes the
//   empty key code that was lent longest ago;
// - the loans are cleared, the keymap put back as found, once no field has typed for a while
//   (long enough for a window as slow as kSlowestKey to read every key sent since the loans
//   began: Xlib looks up every key it has not yet read in the keymap as it is after a change it
//   has read), when the back end closes (after the same wait), and by the emergency writes when a
//   signal ends the run.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/host/keys/key_plan.h"
#include "platform/host/keys/x11/x11_connection.h"

namespace scanpipe::host {

class X11SpareKeycodes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSettle{1000};

  explicit X11SpareKeycodes(X11Connection& connection) : connection_(connection) {}
  ~X11SpareKeycodes();  // the loans cleared
  X11SpareKeycodes(const X11SpareKeycodes&) = delete;
  X11SpareKeycodes& operator=(const X11SpareKeycodes&) = delete;

  // A new field: the server's empty key codes read again (a new layout clears every loan). The
  // last field's settling goes on until this one ends.
  void StartField();
  struct Lent {
    std::uint16_t key;  // evdev
    bool shifted;       // the character is the key's Shift level
  };
  // The key lent to the character with this keysym (the same one while it is lent), whose stroke
  // is the plan's `strokeAt`; where every spare key code is lent to this round already, a new
  // round begins at that stroke. None where the server has no spare key code at all. `canShift`:
  // the layout has a Shift key to reach a shared key code's second character with.
  std::optional<Lent> Lend(xkb_keysym_t keysym, bool canShift, std::size_t strokeAt);
  bool ranOut() const { return ranOut_; }
  void NoteRanOut() const;

  // Where the field's rounds after the first begin: the plan's strokes, rising.
  std::vector<std::size_t> laterRounds() const;
  // The round's new bindings sent and answered (round 0 before the field's first key); false,
  // with the cause noted, when they failed.
  [[nodiscard]] bool Bind(std::size_t round = 0);
  // A window that takes this long for each key still gets every lent character at the end.
  static constexpr std::chrono::microseconds kSlowestKey{4000};
  // The field's last key went out, `keys` of them: the loans are cleared once a window as slow as
  // kSlowestKey has read every key sent since they were lent, kSettle at least.
  void EndField(std::size_t keys) {
    keysSinceClear_ = lending() ? keysSinceClear_ + keys : 0;
    const auto behind = std::chrono::duration_cast<Clock::duration>(kSlowestKey * keysSinceClear_);
    settleAt_ = Clock::now() + std::max<Clock::duration>(kSettle, behind);
  }
  std::optional<Clock::time_point> settleAt() const { return settleAt_; }
  bool lending() const { return !loans_.empty(); }
  // Every loan cleared and the server's answer awaited; false, with the cause noted, when it failed.
  [[nodiscard]] bool Clear();

 private:
  struct Loan {
    std::uint8_t keycode;
    xkb_keysym_t lower;       // the plain level's character
    xkb_keysym_t upper;       // the Shift level's: the same unless shared
    bool shared = false;      // two characters, one on each level
    bool bound = false;       // on the server, or to be by a round of the field under way
    bool inRound = false;     // lent to the field's round under way
  };
  struct Binding {
    std::uint8_t keycode;
    xkb_keysym_t lower;
    xkb_keysym_t upper;
  };
  struct Round {
    std::size_t firstStroke;
    std::vector<Binding> bindings;  // made before its first key
  };
  // The loan as it is now, bound at the start of the round being planned.
  void BindInRound(Loan& loan);
  void RegisterEmergencyClears();
  void UnregisterEmergencyClears();
  std::uint64_t& LastLent(std::uint8_t keycode);

  X11Connection& connection_;
  std::vector<std::uint8_t> empty_;  // empty key codes not lent now
  std::vector<Loan> loans_;
  std::vector<Round> rounds_;  // of the field under way; the first begins at its first stroke
  std::vector<std::pair<std::uint8_t, std::uint64_t>> lastLent_;  // key code, the field it was last lent to
  std::vector<int> emergencyClears_;
  std::optional<Clock::time_point> settleAt_;
  std::size_t keysSinceClear_ = 0;
  std::uint64_t field_ = 0;
  bool ranOut_ = false;
};

}  // namespace scanpipe::host
