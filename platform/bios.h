#pragma once
// The BIOS services the run time calls: INT 10h (video) and INT 17h (printer).
// The tick count and the port addresses are read from the BIOS data area (memory.h).

#include <array>
#include <cstdint>

namespace scanpipe::platform {

struct VideoState {     // INT 10h function 0Fh
  std::uint8_t mode = 3;
  std::uint8_t columns = 80;
  std::uint8_t page = 0;
};

struct CursorState {    // INT 10h function 03h, counted from 0
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  std::uint16_t shape = 0x0607;  // start line high, end line low; bit 13 = cursor off
};

// INT 10h function 12h subfunction 10h works on these registers: the caller presets them and a
// BIOS without the function leaves them unchanged.
struct EgaInformation {
  std::uint8_t displayType = 0xFF;  // BH: 0 colour, 1 monochrome
  std::uint8_t memorySize = 0;      // BL: 0 to 3
  std::uint8_t featureBits = 0;     // CH
  std::uint8_t switchSetting = 0x0F;  // CL
};

struct DisplayCombination {  // INT 10h function 1Ah subfunction 00h
  std::uint8_t function = 0;      // AL: 1Ah when the function is supported
  std::uint8_t activeDisplay = 0;  // BL
};

// Palette registers 0 to 15 followed by the border colour (INT 10h function 10h, 02h).
using PaletteTable = std::array<std::uint8_t, 17>;

namespace printer_status {
inline constexpr std::uint8_t kTimeOut = 0x01;
inline constexpr std::uint8_t kIoError = 0x08;
inline constexpr std::uint8_t kSelected = 0x10;
inline constexpr std::uint8_t kOutOfPaper = 0x20;
inline constexpr std::uint8_t kAcknowledge = 0x40;
inline constexpr std::uint8_t kNotBusy = 0x80;
}  // namespace printer_status

class Bios {
 public:
  virtual ~Bios() = default;
  virtual void SetVideoMode(std::uint8_t mode) = 0;                    // 10h/00h
  virtual void SetCursorShape(std::uint16_t shape) = 0;                // 10h/01h
  virtual void SetCursorPosition(std::uint8_t page, std::uint8_t row,  // 10h/02h
                                 std::uint8_t column) = 0;
  virtual CursorState ReadCursor(std::uint8_t page) = 0;               // 10h/03h
  virtual VideoState ReadVideoMode() = 0;                              // 10h/0Fh
  virtual void SetPalette(const PaletteTable& table) = 0;              // 10h/10h/02h
  virtual EgaInformation ReturnEgaInformation(EgaInformation preset) = 0;  // 10h/12h/10h
  virtual DisplayCombination ReadDisplayCombination() = 0;             // 10h/1Ah/00h
  // INT 17h function 00h: one character to printer 0 to 2; gives the status byte (AH).
  virtual std::uint8_t PrintCharacter(std::uint8_t printer, std::uint8_t character) = 0;
  // Whether everything written to the text page so far reached a display. A PC's screen always
  // shows it; a host that shows the page elsewhere (a terminal, standard error) can lose it, and
  // a field written there must not then count as delivered.
  virtual bool DisplayReached() = 0;
};

}  // namespace scanpipe::platform
