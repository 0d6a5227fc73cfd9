/*
 * Turns a video mode number into the fixed layout that ScreenLoadMode copies into the screen
 * state.
 */
#include "screen/text_modes.h"

#include "platform/io_ports.h"
#include "platform/memory.h"

namespace scanpipe {

namespace {
constexpr std::uint8_t kMonochromeTextMode = 7;
// At two bytes a cell, 40 x 25 fills 2000 of these 2048 bytes; ScreenInit multiplies by the active
// page, so page 2 starts at 0x1000.
constexpr std::uint16_t kPage40Columns = 0x800;
constexpr std::uint16_t kPage80Columns = 0x1000;
constexpr std::uint8_t kRows = 25;
}  // namespace

TextModeLayout TextModeFor(std::uint8_t mode) {
  using platform::kColourVideoSegment;
  using platform::kMonoVideoSegment;
  namespace ports = platform::ports;
  switch (mode) {
    case 0:
    case 1:
      return {40, kRows, kColourVideoSegment, kPage40Columns, ports::kColourCrtStatus, false};
    case 2:
    case 3:
      // The snow flag alone changes nothing: ScreenLoadMode also wants snowCheck.
      return {80, kRows, kColourVideoSegment, kPage80Columns, ports::kColourCrtStatus, true};
    case kMonochromeTextMode:
      return {80, kRows, kMonoVideoSegment, kPage80Columns, ports::kMonoCrtStatus, false};
    default:
      return {80, kRows, kColourVideoSegment, kPage80Columns, ports::kColourCrtStatus, false};
  }
}

}  // namespace scanpipe
