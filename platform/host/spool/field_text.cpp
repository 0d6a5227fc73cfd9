#include "platform/host/spool/field_text.h"

#include "platform/host/files/code_page_437.h"

namespace scanpipe::host {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 (a stray continuation byte, a
// cut-off sequence, an overlong form, a surrogate, past U+10FFFF).
std::size_t SequenceAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = SequenceAt(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string FieldTextUtf8(std::string_view bytes, FieldCharset charset) {
  switch (charset) {
    case FieldCharset::kAuto: return IsUtf8(bytes) ? std::string(bytes) : Cp437ToUtf8(bytes);
    case FieldCharset::kCodePage437: return Cp437ToUtf8(bytes);
    case FieldCharset::kLatin1: {
      std::string utf8;
      for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
          utf8.push_back(c);
        } else {
          utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
          utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
      }
      return utf8;
    }
    case FieldCharset::kUtf8: {
      std::string utf8;
      for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = SequenceAt(bytes, at);
        if (length == 0) {
          utf8.append("\xEF\xBF\xBD");
          ++at;
        } else {
          utf8.append(bytes.substr(at, length));
          at += length;
        }
      }
      return utf8;
    }
  }
  return Cp437ToUtf8(bytes);
}

}  // namespace scanpipe::host
