#pragma once
// The layout of each text mode the screen writer knows, indexed by the video mode.

#include <cstdint>

namespace scanpipe {

struct TextModeLayout {
  std::uint8_t screenWidth;
  std::uint8_t screenRows;
  std::uint16_t videoSegment;
  std::uint16_t pageSize;  // bytes
  std::uint16_t statusPort;
  bool snowProne;  // a CGA shows snow when the CPU writes during the display in these modes
};

// Modes 0 to 3 and 7. Any other mode (graphics or unknown) is written as an 80x25 colour text
// page with the plain store: the writer keeps working and never blanks a display it doesn't know.
TextModeLayout TextModeFor(std::uint8_t mode);

}  // namespace scanpipe
