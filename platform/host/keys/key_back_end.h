#pragma once
// What types fields into the focused application: a Wayland virtual keyboard, X11's XTest or a
// uinput device. Each is one connection the halt keeps going (its display, its device), and
// types a field whole or not at all: every character is checked against its keymap before the
// first key goes out.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/host/keys/key_planner.h"
#include "platform/host/process/poll_source.h"

namespace scanpipe::host {

struct KeyTypingSettings {
  KeyPlanSettings plan;
  // After each key; none given: none, but the back end's own pacing (Wayland: keys in batches,
  // paced after the first few hundred).
  std::optional<std::chrono::milliseconds> delayAfterKey;
};

class KeyBackEnd : public PollSource {
 public:
  enum class Typed {
    kWhole,    // the field and its line end's key went out
    kRefused,  // nothing went out: a character it cannot type (cause noted: which, and the layout)
    kFailed,   // the display or device refused a write (cause noted); every key held is released
    kStopped,  // a stop came while typing: the rest of the field left out (stoppedAt), every key up
  };
  // After kStopped: how many of the field's characters went out.
  struct Progress {
    std::size_t typed = 0;
    std::size_t characters = 0;
  };
  // "Wayland", "X11", "uinput": for cause lines.
  virtual std::string_view Name() const = 0;
  // The field's bytes as the device sent them, then the line end's key.
  virtual Typed TypeField(std::string_view bytes) = 0;
  const Progress& stoppedAt() const { return stoppedAt_; }

 protected:
  Progress stoppedAt_;
};

}  // namespace scanpipe::host
