#pragma once
// The simulated display adapter and the INT 10h video services of its BIOS.

#include <cstdint>
#include <vector>

#include "platform/bios.h"

namespace scanpipe::sim {

class SimIoBus;
class SimMemory;

enum class Adapter : std::uint8_t {
  kCga,        // colour, snow in 80-column modes, no EGA or VGA BIOS
  kCompaq,     // a CGA whose ROM says "COMPAQ" at FFFEAh
  kEgaColour,
  kEgaMono,
  kVga,        // answers the EGA query too, as a VGA BIOS does
  kMda,
  kHercules,   // to the BIOS indistinguishable from an MDA
};

// One INT 10h function 02h call, as the program made it.
struct CursorPositionCall {
  std::uint8_t page;
  std::uint8_t row;
  std::uint8_t column;
  bool operator==(const CursorPositionCall&) const = default;
};

class SimVideo {
 public:
  SimVideo(SimMemory& memory, SimIoBus& bus);

  // Puts the adapter in place with the given mode, page and cursor, as DOS left them.
  void Install(Adapter adapter, std::uint8_t mode);

  void SetVideoMode(std::uint8_t mode);
  void SetCursorShape(std::uint16_t shape);
  void SetCursorPosition(std::uint8_t page, std::uint8_t row, std::uint8_t column);
  platform::CursorState ReadCursor(std::uint8_t page);
  platform::VideoState ReadVideoMode() const;
  void SetPalette(const platform::PaletteTable& table);
  platform::EgaInformation ReturnEgaInformation(platform::EgaInformation preset) const;
  platform::DisplayCombination ReadDisplayCombination() const;

  Adapter adapter() const { return adapter_; }
  std::uint8_t mode() const { return mode_; }
  void SetActivePage(std::uint8_t page) { page_ = page; }
  std::uint16_t cursorShape() const { return cursorShape_; }
  void SetCursorShapeAsFound(std::uint16_t shape) { cursorShape_ = shape; }
  const std::vector<platform::PaletteTable>& paletteCalls() const { return paletteCalls_; }
  const std::vector<std::uint16_t>& cursorShapeCalls() const { return cursorShapeCalls_; }
  const std::vector<CursorPositionCall>& cursorPositionCalls() const { return cursorPositionCalls_; }
  // Where DOS left the cursor of a page before the program starts (no call is logged).
  void PlaceCursor(std::uint8_t page, std::uint8_t row, std::uint8_t column);
  int modeSets() const { return modeSets_; }
  // A display that shows nothing of what is written, as a host screen with nowhere to go.
  void LoseDisplay() { displayReached_ = false; }
  bool displayReached() const { return displayReached_; }
  // Reads of the CRT status port, each giving the retrace bit in turn.
  int statusReads() const { return statusReads_; }

  // The character and attribute of a cell of the page, counted from 1.
  std::uint8_t CharacterAt(int row, int column, std::uint8_t page = 0) const;
  std::uint8_t AttributeAt(int row, int column, std::uint8_t page = 0) const;
  // The characters of a row, trailing blanks kept.
  std::vector<std::uint8_t> RowText(int row, std::uint8_t page = 0) const;

 private:
  std::uint32_t CellAddress(int row, int column, std::uint8_t page) const;
  int Columns() const;

  SimMemory& memory_;
  Adapter adapter_ = Adapter::kVga;
  std::uint8_t mode_ = 3;
  std::uint8_t page_ = 0;
  std::uint16_t cursorShape_ = 0x0607;
  std::vector<platform::PaletteTable> paletteCalls_;
  std::vector<std::uint16_t> cursorShapeCalls_;
  std::vector<CursorPositionCall> cursorPositionCalls_;
  int modeSets_ = 0;
  int statusReads_ = 0;
  bool displayReached_ = true;
};

}  // namespace scanpipe::sim
