#pragma once
// Keystrokes into the application that has the focus: what the keyboard destination becomes when
// the user asks for keys. DOS's keyboard takes no output; a host can type, and does so a field at
// a time, whole or not at all.

#include <cstdint>
#include <span>
#include <string>

namespace scanpipe::platform {

// The run-time errors a keystroke service gives.
namespace keystroke_error {
inline constexpr std::uint8_t kUntypable = 5;     // a character the keyboard cannot type
inline constexpr std::uint8_t kNotOpen = 52;      // typed into before an open that worked
inline constexpr std::uint8_t kWriteFailed = 57;  // the display or device refused a write
inline constexpr std::uint8_t kNoKeyboard = 68;   // no way to type here
}  // namespace keystroke_error

class Keystrokes {
 public:
  virtual ~Keystrokes() = default;
  // Before the first field, so that nothing is scanned for a keyboard that cannot be reached:
  // 0, or the run-time error (68: no way to type here).
  virtual std::uint8_t Open() = 0;
  // The field's bytes typed, then the line end's key: 0 once all of it went out. A character
  // that cannot be typed refuses the field before its first key (5); a write that fails while
  // typing is 57, with every key that was held released.
  virtual std::uint8_t TypeField(std::span<const std::uint8_t> field) = 0;
  // After a refusal (5): what could not be typed and why, for the line that reports the field.
  virtual std::string RefusalCause() = 0;
  // Every key up and the connection given back; nothing more is typed.
  virtual void Close() = 0;
};

}  // namespace scanpipe::platform
