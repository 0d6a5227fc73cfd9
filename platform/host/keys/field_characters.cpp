#include "platform/host/keys/field_characters.h"

#include <array>
#include <cstdint>

#include "platform/host/files/code_page_437.h"

namespace scanpipe::host {

namespace {

// One UTF-8 sequence at `at`: its code point and length, or nothing where it is not well formed
// (a stray continuation byte, a cut-off sequence, an overlong form, a surrogate, past U+10FFFF).
std::optional<std::pair<char32_t, std::size_t>> DecodeOne(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    // The smallest value that needs this length exposes overlong forms: C0 AF decodes to 0x2F,
    // below 0x80, and is refused at the end.
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // Checked before the loop, which then reads its continuation bytes without a bounds test.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (next & 0x3F);
  }
  // The lead byte's mask alone lets too much through: F4 90 80 80 gives 0x110000 and is stopped
  // here.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return std::pair{value, length};
}

std::string Utf8Of(char32_t character) {
  std::string out;
  if (character < 0x80) {
    out.push_back(static_cast<char>(character));
  } else if (character < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (character >> 6)));
    out.push_back(static_cast<char>(0x80 | (character & 0x3F)));
  } else if (character < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (character >> 12)));
    out.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (character & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (character >> 18)));
    out.push_back(static_cast<char>(0x80 | ((character >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (character & 0x3F)));
  }
  return out;
}

// Indexed by the code itself, so the order must stay that of 0x00 to 0x1F.
constexpr std::array<const char*, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT", "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS", "GS", "RS", "US",
};

std::string CodePointText(char32_t character) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text = "U+";
  // At least four digits, more only when needed: 0xE9 gives U+00E9 and 0x1F600 gives U+1F600.
  const int digits = character > 0xFFFF ? (character > 0xFFFFF ? 6 : 5) : 4;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text.push_back(kDigits[(character >> shift) & 0xF]);
  return text;
}

}  // namespace

DecodedField DecodeFieldCharacters(std::string_view bytes, KeyCharset charset) {
  if (charset == KeyCharset::kAuto) {
    // Code page 437's upper half seldom makes well-formed UTF-8 by chance: a field that is so is
    // taken as UTF-8 whole, any other as code page 437 whole.
    DecodedField utf8 = DecodeFieldCharacters(bytes, KeyCharset::kUtf8);
    if (!utf8.badByteAt) return utf8;
    charset = KeyCharset::kCodePage437;
  }
  DecodedField field;
  field.characters.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<std::uint8_t>(bytes[at]);
    if (charset == KeyCharset::kUtf8) {
      const auto one = DecodeOne(bytes, at);
      if (!one) {
        field.characters.clear();
        field.badByteAt = at;
        return field;
      }
      field.characters.push_back(one->first);
      at += one->second;
      continue;
    }
    // The code page's upper half as the screen shows it; its lower half is ASCII, controls included.
    if (charset == KeyCharset::kCodePage437 && byte >= 0x80) {
      field.characters.push_back(DecodeOne(Cp437Glyph(byte), 0)->first);
    } else {
      field.characters.push_back(byte);
    }
    ++at;
  }
  return field;
}

bool IsControlCharacter(char32_t character) {
  return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

std::string DescribeCharacter(char32_t character) {
  if (!IsControlCharacter(character)) {
    return std::string("\"").append(Utf8Of(character)).append("\" (").append(CodePointText(character)).append(")");
  }
  std::string text = CodePointText(character);
  // The size test keeps DEL and the C1 range out of the table; C1 characters are shown by number
  // alone.
  if (character < kControlNames.size()) text.append(" (").append(kControlNames[character]).append(")");
  if (character == 0x7F) text.append(" (DEL)");
  return text;
}

}  // namespace scanpipe::host
