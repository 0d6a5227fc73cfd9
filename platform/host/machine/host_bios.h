#pragma once
// The host's BIOS: a VGA in 80x25 colour text (mode 3, page 0) and the printers of HostPrinters.
// The display lives on the terminal, so palette, mode and cursor-shape calls change nothing.

#include <cstdint>

#include "platform/bios.h"
#include "platform/host/console/controlling_terminal.h"
#include "platform/host/files/host_printers.h"
#include "platform/host/console/terminal_mirror.h"
#include "platform/memory.h"

namespace scanpipe::host {

class HostBios : public platform::Bios {
 public:
  HostBios(platform::Memory& memory, TerminalMirror& mirror, ControllingTerminal& terminal,
           HostPrinters& printers);

  void SetVideoMode(std::uint8_t mode) override;
  void SetCursorShape(std::uint16_t shape) override;
  void SetCursorPosition(std::uint8_t page, std::uint8_t row, std::uint8_t column) override;
  platform::CursorState ReadCursor(std::uint8_t page) override;
  platform::VideoState ReadVideoMode() override;
  void SetPalette(const platform::PaletteTable& table) override;
  platform::EgaInformation ReturnEgaInformation(platform::EgaInformation preset) override;
  platform::DisplayCombination ReadDisplayCombination() override;
  std::uint8_t PrintCharacter(std::uint8_t printer, std::uint8_t character) override;
  bool DisplayReached() override;

 private:
  platform::Memory& memory_;
  TerminalMirror& mirror_;
  ControllingTerminal& terminal_;
  HostPrinters& printers_;
};

}  // namespace scanpipe::host
