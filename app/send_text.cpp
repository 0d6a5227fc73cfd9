/*
 * Turns typed backslash escapes into raw bytes in one left-to-right pass, and gives up on the
 * whole text at the first malformed escape.
 */
#include "app/send_text.h"

#include <cctype>

namespace scanpipe::app {

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> UnescapeSendText(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    // Steps onto the character after the backslash; a text that ends in a lone backslash is
    // refused.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r': bytes += '\r'; break;
      case 'n': bytes += '\n'; break;
      case 't': bytes += '\t'; break;
      case '\\': bytes += '\\'; break;
      case 'x': {
        // Both digits must be there: \x4 at the end leaves low at -1 and is refused, while \x41
        // gives 4 * 16 + 1 = 65, an 'A'.
        const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace scanpipe::app
