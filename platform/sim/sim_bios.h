/*
 * Answers the run time's BIOS calls by passing each one straight to the simulated display adapter
 * or the simulated printers. It keeps no state of its own, so a mode or cursor set here lives in
 * the SimVideo object, and other code holding that object works on the same state. Results come
 * back unchanged from the device that produced them.
 */
#pragma once
// The simulated BIOS: INT 10h from the display adapter, INT 17h from the printers.

#include "platform/bios.h"
#include "platform/sim/sim_printers.h"
#include "platform/sim/sim_video.h"

namespace scanpipe::sim {

class SimBios : public platform::Bios {
 public:
  SimBios(SimVideo& video, SimPrinters& printers) : video_(video), printers_(printers) {}

  void SetVideoMode(std::uint8_t mode) override { video_.SetVideoMode(mode); }
  void SetCursorShape(std::uint16_t shape) override { video_.SetCursorShape(shape); }
  void SetCursorPosition(std::uint8_t page, std::uint8_t row, std::uint8_t column) override {
    video_.SetCursorPosition(page, row, column);
  }
  platform::CursorState ReadCursor(std::uint8_t page) override { return video_.ReadCursor(page); }
  platform::VideoState ReadVideoMode() override { return video_.ReadVideoMode(); }
  void SetPalette(const platform::PaletteTable& table) override { video_.SetPalette(table); }
  platform::EgaInformation ReturnEgaInformation(platform::EgaInformation preset) override {
    return video_.ReturnEgaInformation(preset);
  }
  platform::DisplayCombination ReadDisplayCombination() override {
    return video_.ReadDisplayCombination();
  }
  std::uint8_t PrintCharacter(std::uint8_t printer, std::uint8_t character) override {
    return printers_.PrintCharacter(printer, character);
  }
  bool DisplayReached() override { return video_.displayReached(); }

 private:
  // Both are borrowed, not owned: the adapter and the printers must outlive this object.
  SimVideo& video_;
  SimPrinters& printers_;
};

}  // namespace scanpipe::sim
