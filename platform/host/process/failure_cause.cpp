/*
 * Keeps one process-wide note of the latest failure and hands it out with its control characters
 * spelled as text. Notes are stored raw and escaped only when read through FailureCause;
 * EscapedControls applies the same escaping to text that never becomes a note.
 */
#include "platform/host/process/failure_cause.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace scanpipe::host {

namespace {
std::optional<std::string>& Note() {
  static std::optional<std::string> note;
  return note;
}

constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kDelete = 0x7F;
// C1 controls as UTF-8 spells them: C2 80 to C2 9F (CSI is C2 9B).
constexpr std::uint8_t kC1Lead = 0xC2;
constexpr std::uint8_t kFirstC1 = 0x80;
constexpr std::uint8_t kLastC1 = 0x9F;

void AppendEscaped(std::string& out, std::uint8_t byte) {
  // Four characters such as `\x1b` and the closing NUL fill the five bytes exactly.
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  out += escaped;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
    // C2 also leads printable characters, so the second byte decides: C2 9B becomes `\xc2\x9b`, C2
    // A9 is copied. A C2 at the very end sees 0 as its next byte and is copied too.
    if (byte == kC1Lead && next >= kFirstC1 && next <= kLastC1) {
      AppendEscaped(out, byte);
      AppendEscaped(out, next);
      ++i;
    } else if (byte < kFirstPrintable || byte == kDelete) {
      AppendEscaped(out, byte);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}
}  // namespace

void NoteFailureCause(const std::string& subject, int errnoValue) {
  Note() = subject + ": " + std::strerror(errnoValue);
}

void NoteFailureCause(const std::string& text) { Note() = text; }

void ClearFailureCause() { Note().reset(); }

std::optional<std::string> FailureCause() {
  if (!Note()) return std::nullopt;
  return Escaped(*Note());
}

std::string EscapedControls(const std::string& text) { return Escaped(text); }

}  // namespace scanpipe::host
