#pragma once
// The PC's character set as the display shows it: every byte a glyph, control bytes included.

#include <cstdint>
#include <string>
#include <string_view>

namespace scanpipe::host {

// The UTF-8 of the glyph the display shows for `character`; 00h and 20h are a blank.
std::string_view Cp437Glyph(std::uint8_t character);

// Names cross between DOS, which spells them in code page 437, and Linux, which spells them in
// UTF-8. Bytes below 80h are the same in both; a character one side lacks keeps its bytes.
std::string Cp437ToUtf8(std::string_view text);
std::string Utf8ToCp437(std::string_view text);
// The same; `whole` tells whether every character had its byte in the code page.
std::string Utf8ToCp437(std::string_view text, bool& whole);
// True when `text` is UTF-8 whose every character code page 437 has.
bool FitsCp437(std::string_view text);

}  // namespace scanpipe::host
