#pragma once
// The PC's character set as the display shows it: every byte a glyph, control bytes included.

#include <cstdint>
#include <string_view>

namespace scanpipe::host {

// The UTF-8 of the glyph the display shows for `character`; 00h and 20h are a blank.
std::string_view Cp437Glyph(std::uint8_t character);

}  // namespace scanpipe::host
