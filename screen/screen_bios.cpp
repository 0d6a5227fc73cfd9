#include "core/run_time.h"
#include "screen/palette_tables.h"
#include "screen/screen_hardware.h"

namespace scanpipe {

BiosPosition PositionForBios(const ScreenState& screen) {
  // While a scroll is owed the position lies past the end of row 24; the BIOS is given that
  // row's last cell, which a program started next overwrites rather than a cell of a row above.
  const int column = screen.screenColumn == 0 ? screen.screenWidth : screen.screenColumn;
  return {static_cast<std::uint8_t>(screen.screenRow - 1), static_cast<std::uint8_t>(column - 1)};
}

void PublishPosition(RunTime& runTime) {
  const ScreenState& screen = runTime.screen;
  const BiosPosition position = PositionForBios(screen);
  runTime.pc.memory.WriteWord(platform::bda::kCursorPositions + 2u * screen.activePage,
                              static_cast<std::uint16_t>(position.column | (position.row << 8)));
}

void ResetPalette(RunTime& runTime) {
  switch (runTime.screen.paletteKind) {
    case PaletteKind::kColour:
      runTime.pc.bios.SetPalette(kColourPalette);
      break;
    case PaletteKind::kMonochrome:
      runTime.pc.bios.SetPalette(kMonochromePalette);
      break;
    case PaletteKind::kNone:
      break;
  }
}

}  // namespace scanpipe
