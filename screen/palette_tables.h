#pragma once
// The palettes the writer resets an EGA to: sixteen palette registers, then the border colour.

#include "platform/bios.h"

namespace scanpipe {

// The EGA's power-on palette; register 6 is brown (14h), not dark yellow.
inline constexpr platform::PaletteTable kColourPalette = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};

// A monochrome display knows normal (09h) and intense (0Ah) video; colour 0 and 8 stay black.
inline constexpr platform::PaletteTable kMonochromePalette = {
    0x00, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09,
    0x00, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x00};

}  // namespace scanpipe
