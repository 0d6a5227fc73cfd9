#pragma once
// The screen writer's state: one instance for the whole run.

#include <cstdint>

namespace scanpipe {

enum class PaletteKind : std::uint8_t { kNone, kColour, kMonochrome };

struct ScreenState {
  std::uint8_t startVideoMode = 0;
  std::uint8_t videoMode = 0;  // the mode in force; this program never changes it
  std::uint8_t activePage = 0;
  std::uint8_t screenWidth = 80;
  std::uint8_t screenRows = 25;
  std::uint16_t videoSegment = 0xB800;
  std::uint16_t pageOffset = 0;
  std::uint16_t pageSize = 0x1000;
  std::uint16_t statusPort = 0x3DA;
  std::uint8_t screenColumn = 1;  // 0: a scroll is owed before the next character
  std::uint8_t screenRow = 1;
  std::uint8_t textAttribute = 0x07;
  std::uint16_t savedCursorShape = 0x0607;
  bool cursorHidden = false;
  bool snowCheck = false;
  PaletteKind paletteKind = PaletteKind::kNone;
  bool snowSafeProcedures = false;  // the store and scroll chosen by ScreenLoadMode
};

}  // namespace scanpipe
