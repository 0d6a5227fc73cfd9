#pragma once
// A field's bytes as the characters to type: by default UTF-8 where the field is well-formed UTF-8
// (what scanners set to UTF-8 send), else code page 437 (what the screen shows of them), unless
// the device is known to send one of code page 437, Latin-1 or UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanpipe::host {

enum class KeyCharset { kAuto, kCodePage437, kLatin1, kUtf8 };

struct DecodedField {
  std::vector<char32_t> characters;
  std::optional<std::size_t> badByteAt;  // kUtf8 that is not: where it starts (nothing decoded)
};

DecodedField DecodeFieldCharacters(std::string_view bytes, KeyCharset charset);

// C0, DEL and C1: bytes that mean an action rather than a character.
bool IsControlCharacter(char32_t character);

// For a cause line: "\"é\" (U+00E9)", or "U+001D (GS)" for a control character.
std::string DescribeCharacter(char32_t character);

}  // namespace scanpipe::host
