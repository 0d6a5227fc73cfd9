#include "platform/host/machine/host_bios.h"

#include <string>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

constexpr std::uint8_t kTextMode80x25Colour = 3;
constexpr std::uint8_t kShownPage = 0;
constexpr std::uint16_t kUnderlineCursor = 0x0607;  // lines 6 to 7 of an 8-line cell

// What a VGA BIOS answers to the EGA query: a colour display with 256 KiB.
constexpr std::uint8_t kColourDisplay = 0;
constexpr std::uint8_t kMemory256K = 3;
constexpr std::uint8_t kVgaSwitchSetting = 0x09;
constexpr std::uint8_t kDisplayCombinationSupported = 0x1A;
constexpr std::uint8_t kVgaColourDisplay = 0x08;

std::uint32_t CursorWord(std::uint8_t page) {
  return platform::bda::kCursorPositions + 2u * page;
}

}  // namespace

HostBios::HostBios(platform::Memory& memory, TerminalMirror& mirror, ControllingTerminal& terminal,
                   HostPrinters& printers)
    : memory_(memory), mirror_(mirror), terminal_(terminal), printers_(printers) {}

void HostBios::SetVideoMode(std::uint8_t) {}

void HostBios::SetCursorShape(std::uint16_t) {}

void HostBios::SetCursorPosition(std::uint8_t page, std::uint8_t row, std::uint8_t column) {
  memory_.WriteWord(CursorWord(page), static_cast<std::uint16_t>(column | (row << 8)));
  if (page == kShownPage) mirror_.SetCursor(row, column);
}

platform::CursorState HostBios::ReadCursor(std::uint8_t page) {
  const std::uint16_t position = memory_.ReadWord(CursorWord(page));
  return {static_cast<std::uint8_t>(position >> 8), static_cast<std::uint8_t>(position),
          kUnderlineCursor};
}

platform::VideoState HostBios::ReadVideoMode() {
  return {kTextMode80x25Colour, TerminalMirror::kColumns, kShownPage};
}

void HostBios::SetPalette(const platform::PaletteTable&) {}

platform::EgaInformation HostBios::ReturnEgaInformation(platform::EgaInformation preset) {
  preset.displayType = kColourDisplay;
  preset.memorySize = kMemory256K;
  preset.featureBits = 0;
  preset.switchSetting = kVgaSwitchSetting;
  return preset;
}

platform::DisplayCombination HostBios::ReadDisplayCombination() {
  return {kDisplayCombinationSupported, kVgaColourDisplay};
}

bool HostBios::DisplayReached() {
  // Noted only here, where a field was lost: an error report that reaches no one must not
  // replace the cause of the error it reports.
  if (!terminal_.reached()) NoteFailureCause(std::string(terminal_.name()), terminal_.refusal());
  return terminal_.reached();
}

std::uint8_t HostBios::PrintCharacter(std::uint8_t printer, std::uint8_t character) {
  return printers_.PrintCharacter(printer, character);
}

}  // namespace scanpipe::host
