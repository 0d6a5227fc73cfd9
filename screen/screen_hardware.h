#pragma once
// The screen writer's own reach into the machine: cells of the active page, the window scroll,
// the BIOS copy of the position and the palette. Used by the writer's operations only.

#include <cstdint>

namespace scanpipe {

struct RunTime;
struct ScreenState;

inline constexpr std::uint8_t kLastWindowRow = 24;  // row 25 lies outside the text window
inline constexpr std::uint8_t kBlank = 0x20;
inline constexpr std::uint16_t kCursorOff = 0x2000;  // bit 13 of a cursor shape

// The physical address of the cell (row, column), both counted from 1.
std::uint32_t CellAddress(const RunTime& runTime, int row, int column);

// Stores the character with textAttribute, waiting for a retrace first when snow-safe.
void StoreCell(RunTime& runTime, int row, int column, std::uint8_t character);

// Rows 2 to 24 one row up as one block move, then row 24 blank; blanked while it moves when
// snow-safe.
void ScrollWindow(RunTime& runTime);

// The position as the BIOS counts it, from 0.
struct BiosPosition {
  std::uint8_t row;
  std::uint8_t column;
};
BiosPosition PositionForBios(const ScreenState& screen);

// The position into the BIOS data area's cursor word of the active page.
void PublishPosition(RunTime& runTime);

// The palette of paletteKind, when there is one to reset.
void ResetPalette(RunTime& runTime);

}  // namespace scanpipe
