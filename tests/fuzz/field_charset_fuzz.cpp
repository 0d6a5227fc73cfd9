// A field's bytes decoded for typing and for publishing. UTF-8 is taken only as what encodes
// its characters again byte for byte (no overlong form, no surrogate); Latin-1 and code page
// 437 give a character a byte; code page 437 through UTF-8 and back is the bytes it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/files/code_page_437.h"
#include "platform/host/keys/field_characters.h"

namespace {
std::string Utf8(const std::vector<char32_t>& characters) {
  std::string out;
  for (const char32_t c : characters) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using scanpipe::host::DecodeFieldCharacters;
  using scanpipe::host::KeyCharset;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const auto utf8 = DecodeFieldCharacters(bytes, KeyCharset::kUtf8);
  if (utf8.badByteAt) {
    if (*utf8.badByteAt >= size) std::abort();
  } else {
    for (const char32_t c : utf8.characters) {
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
    }
    if (Utf8(utf8.characters) != bytes) std::abort();
  }
  for (const auto charset : {KeyCharset::kLatin1, KeyCharset::kCodePage437}) {
    const auto decoded = DecodeFieldCharacters(bytes, charset);
    if (decoded.badByteAt || decoded.characters.size() != size) std::abort();
    for (const char32_t c : decoded.characters) (void)scanpipe::host::DescribeCharacter(c);
  }

  const std::string shown = scanpipe::host::Cp437ToUtf8(bytes);
  bool whole = false;
  if (scanpipe::host::Utf8ToCp437(shown, whole) != bytes || !whole) std::abort();
  if (!scanpipe::host::FitsCp437(shown)) std::abort();
  (void)scanpipe::host::Utf8ToCp437(bytes, whole);
  return 0;
}
