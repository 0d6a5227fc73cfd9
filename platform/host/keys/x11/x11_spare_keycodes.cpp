#include "platform/host/keys/x11/x11_spare_keycodes.h"

#include <algorithm>
#include <string>

#include "platform/host/keys/x11/x11_requests.h"
#include "platform/host/process/emergency_write.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

// The emergency table is shared with the keys held down; the clears take no more than half of
// it. Loans past what they cover stay bound after a signal, which types nothing by itself.
constexpr std::size_t kMostEmergencyClears = 8;
constexpr std::size_t kMostKeycodesInAClear = (kMostEmergencyWriteBytes - 8) / 4;

}  // namespace

X11SpareKeycodes::~X11SpareKeycodes() { [[maybe_unused]] const bool cleared = Clear(); }

std::uint64_t& X11SpareKeycodes::LastLent(std::uint8_t keycode) {
  const auto found = std::find_if(lastLent_.begin(), lastLent_.end(), [&](const auto& entry) { return entry.first == keycode; });
  if (found != lastLent_.end()) return found->second;
  return lastLent_.emplace_back(keycode, 0).second;
}

void X11SpareKeycodes::StartField() {
  ++field_;
  ranOut_ = false;
  empty_.clear();
  const X11Library& x11 = connection_.x11();
  int minimum = 0, maximum = 0;
  x11.XDisplayKeycodes(connection_.display(), &minimum, &maximum);
  int perKeycode = 0;
  x11::KeySym* keysyms = maximum < minimum ? nullptr
                                           : x11.XGetKeyboardMapping(connection_.display(), static_cast<unsigned char>(minimum),
                                                                     maximum - minimum + 1, &perKeycode);
  const auto row = [&](int keycode) { return keysyms + static_cast<std::ptrdiff_t>(keycode - minimum) * perKeycode; };
  // A loan whose key code no longer holds its keysyms went with a new layout.
  rounds_.assign(1, Round{0, {}});
  std::erase_if(loans_, [&](Loan& loan) {
    loan.inRound = false;
    if (keysyms == nullptr || loan.keycode < minimum || loan.keycode > maximum) return true;
    return !(perKeycode >= 1 && row(loan.keycode)[0] == loan.lower);
  });
  if (keysyms != nullptr) {
    for (int keycode = maximum; keycode >= minimum; --keycode) {
      const x11::KeySym* syms = row(keycode);
      if (std::all_of(syms, syms + perKeycode, [](x11::KeySym keysym) { return keysym == x11::kNoSymbol; })) {
        empty_.push_back(static_cast<std::uint8_t>(keycode));
      }
    }
    x11.XFree(keysyms);
  }
  // The one lent longest ago (or never) first; highest first among equals.
  std::stable_sort(empty_.begin(), empty_.end(), [&](std::uint8_t a, std::uint8_t b) { return LastLent(a) < LastLent(b); });
}

void X11SpareKeycodes::BindInRound(Loan& loan) {
  loan.bound = true;
  auto& bindings = rounds_.back().bindings;
  const auto found = std::find_if(bindings.begin(), bindings.end(), [&](const Binding& b) { return b.keycode == loan.keycode; });
  if (found != bindings.end()) {
    *found = {loan.keycode, loan.lower, loan.upper};
  } else {
    bindings.push_back({loan.keycode, loan.lower, loan.upper});
  }
}

std::optional<X11SpareKeycodes::Lent> X11SpareKeycodes::Lend(xkb_keysym_t keysym, bool canShift, std::size_t strokeAt) {
  const auto lentAs = [&](Loan& loan, bool shifted) {
    loan.inRound = true;
    LastLent(loan.keycode) = field_;
    return Lent{static_cast<std::uint16_t>(loan.keycode - xkb::kEvdevOffset), shifted};
  };
  for (Loan& loan : loans_) {
    if (loan.lower != keysym && !(loan.shared && loan.upper == keysym)) continue;
    // Left by a field that was refused before its first key: never sent.
    if (!loan.bound) BindInRound(loan);
    return lentAs(loan, loan.lower != keysym);
  }
  if (!empty_.empty()) {
    Loan& loan = loans_.emplace_back(Loan{empty_.front(), keysym, keysym});
    empty_.erase(empty_.begin());
    BindInRound(loan);
    return lentAs(loan, false);
  }
  if (canShift) {
    // The Shift level of a key code this round uses for one character: keys typed on it before,
    // in this field or an earlier one, were its plain level, which stays.
    for (Loan& candidate : loans_) {
      if (candidate.inRound && !candidate.shared) {
        candidate.upper = keysym;
        candidate.shared = true;
        BindInRound(candidate);
        return lentAs(candidate, true);
      }
    }
  }
  // Every spare key code is lent: the one whose last field is oldest is bound anew, never one
  // this round uses; with all of them in this round, a new one begins here and takes them again.
  const auto oldestOutOfRound = [&]() -> Loan* {
    Loan* oldest = nullptr;
    for (Loan& candidate : loans_) {
      if (!candidate.inRound && (oldest == nullptr || LastLent(candidate.keycode) < LastLent(oldest->keycode))) oldest = &candidate;
    }
    return oldest;
  };
  Loan* oldest = oldestOutOfRound();
  if (oldest == nullptr && !loans_.empty()) {
    rounds_.push_back(Round{strokeAt, {}});
    for (Loan& loan : loans_) loan.inRound = false;
    oldest = oldestOutOfRound();
  }
  if (oldest == nullptr) {
    ranOut_ = true;
    return std::nullopt;
  }
  *oldest = Loan{oldest->keycode, keysym, keysym};
  BindInRound(*oldest);
  return lentAs(*oldest, false);
}

std::vector<std::size_t> X11SpareKeycodes::laterRounds() const {
  std::vector<std::size_t> starts;
  for (std::size_t round = 1; round < rounds_.size(); ++round) starts.push_back(rounds_[round].firstStroke);
  return starts;
}

void X11SpareKeycodes::NoteRanOut() const {
  NoteFailureCause(std::string("the field holds characters outside the keyboard layout, and ")
                       .append(connection_.name())
                       .append(" has no spare key code to lend them: nothing of the field was typed"));
}

bool X11SpareKeycodes::Bind(std::size_t round) {
  if (round >= rounds_.size() || rounds_[round].bindings.empty()) return true;
  for (const Binding& binding : rounds_[round].bindings) {
    x11::KeySym both[2] = {binding.lower, binding.upper};
    connection_.x11().XChangeKeyboardMapping(connection_.display(), binding.keycode, 2, both, 1);
  }
  if (round == 0) {
    UnregisterEmergencyClears();
    RegisterEmergencyClears();
  }
  // Answered means done: the server changed the keymap and told every client before it takes
  // the round's first key.
  return connection_.Sync();
}

bool X11SpareKeycodes::Clear() {
  settleAt_.reset();
  keysSinceClear_ = 0;
  if (loans_.empty()) return true;
  if (connection_.lost()) {
    loans_.clear();
    UnregisterEmergencyClears();
    return connection_.Flush();
  }
  for (const Loan& loan : loans_) {
    x11::KeySym none[1] = {x11::kNoSymbol};
    if (loan.bound) connection_.x11().XChangeKeyboardMapping(connection_.display(), loan.keycode, 1, none, 1);
  }
  loans_.clear();
  const bool cleared = connection_.Sync();
  UnregisterEmergencyClears();
  return cleared;
}

// The lent key codes in runs of neighbours, one request a run, as many as the table allows.
void X11SpareKeycodes::RegisterEmergencyClears() {
  std::vector<std::uint8_t> keycodes;
  for (const Loan& loan : loans_) keycodes.push_back(loan.keycode);
  std::sort(keycodes.begin(), keycodes.end());
  for (std::size_t start = 0; start < keycodes.size() && emergencyClears_.size() < kMostEmergencyClears;) {
    std::size_t end = start + 1;
    while (end < keycodes.size() && end - start < kMostKeycodesInAClear && keycodes[end] == keycodes[end - 1] + 1) ++end;
    const auto request = ClearKeycodesRequest(keycodes[start], static_cast<std::uint8_t>(end - start));
    const int handle = RegisterEmergencyWrite(connection_.fd(), request);
    if (handle >= 0) emergencyClears_.push_back(handle);
    start = end;
  }
}

void X11SpareKeycodes::UnregisterEmergencyClears() {
  for (const int handle : emergencyClears_) UnregisterEmergencyWrite(handle);
  emergencyClears_.clear();
}

}  // namespace scanpipe::host
