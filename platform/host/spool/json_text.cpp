/*
 * Escapes in one pass, byte by byte; multi-byte UTF-8 sequences survive because all their bytes
 * are 80h or above.
 */
#include "platform/host/spool/json_text.h"

#include <cstdint>

namespace scanpipe::host {

std::string JsonString(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out("\"");
  for (const char c : utf8) {
    // Where char is signed, bytes from 80h up would otherwise compare below 20h and be escaped.
    const auto byte = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      out.append("\\u00").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace scanpipe::host
