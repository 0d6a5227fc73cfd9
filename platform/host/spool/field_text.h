#pragma once
// The characters of a field's bytes, as UTF-8 for its message: what the device sends is read as
// code page 437 (what the screen shows), Latin-1 or UTF-8, or, by default, as UTF-8 where the
// field is well-formed UTF-8 and as code page 437 where it is not.

#include <cstdint>
#include <string>
#include <string_view>

namespace scanpipe::host {

enum class FieldCharset : std::uint8_t { kAuto, kCodePage437, kLatin1, kUtf8 };

// With kUtf8, a byte that is not part of a well-formed sequence becomes U+FFFD, so the message
// stays UTF-8 whatever came.
std::string FieldTextUtf8(std::string_view bytes, FieldCharset charset);

bool IsUtf8(std::string_view bytes);

}  // namespace scanpipe::host
