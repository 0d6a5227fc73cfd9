#include "core/run_time.h"
#include "screen/screen_hardware.h"

namespace scanpipe {

namespace {

constexpr std::uint8_t kHorizontalRetrace = 0x01;  // CRT status bit 0
constexpr std::uint8_t kModeSelectVideoEnable = 0x08;  // CGA mode-select bit 3
constexpr std::uint32_t kRowsMoved = kLastWindowRow - 1;

std::uint16_t CellWord(std::uint8_t character, std::uint8_t attribute) {
  return static_cast<std::uint16_t>(character | (attribute << 8));
}

// A CGA shows snow when the processor reaches video memory during the display: wait for the
// end of a retrace, then for the start of the next one, which leaves time for one word.
void WaitForRetraceStart(platform::IoPorts& io, std::uint16_t statusPort) {
  while ((io.In(statusPort) & kHorizontalRetrace) != 0) {
  }
  while ((io.In(statusPort) & kHorizontalRetrace) == 0) {
  }
}

void MoveWindowUp(RunTime& runTime) {
  const ScreenState& screen = runTime.screen;
  platform::Memory& memory = runTime.pc.memory;
  memory.MoveWords(CellAddress(runTime, 1, 1), CellAddress(runTime, 2, 1),
                   kRowsMoved * screen.screenWidth);
  memory.FillWords(CellAddress(runTime, kLastWindowRow, 1), CellWord(kBlank, screen.textAttribute),
                   screen.screenWidth);
}

}  // namespace

std::uint32_t CellAddress(const RunTime& runTime, int row, int column) {
  const ScreenState& screen = runTime.screen;
  const auto cell = static_cast<std::uint32_t>((row - 1) * screen.screenWidth + (column - 1));
  return platform::Physical(screen.videoSegment, 0) + screen.pageOffset + 2 * cell;
}

void StoreCell(RunTime& runTime, int row, int column, std::uint8_t character) {
  const ScreenState& screen = runTime.screen;
  if (screen.snowSafeProcedures) WaitForRetraceStart(runTime.pc.io, screen.statusPort);
  runTime.pc.memory.WriteWord(CellAddress(runTime, row, column),
                              CellWord(character, screen.textAttribute));
}

void ScrollWindow(RunTime& runTime) {
  if (!runTime.screen.snowSafeProcedures) {
    MoveWindowUp(runTime);
    return;
  }
  // The whole move would snow; the display is switched off for it instead.
  platform::Pc& pc = runTime.pc;
  const std::uint8_t modeSelect = pc.memory.Read(platform::bda::kCgaModeSelectCopy);
  pc.io.Out(platform::ports::kCgaModeSelect,
            static_cast<std::uint8_t>(modeSelect & ~kModeSelectVideoEnable));
  MoveWindowUp(runTime);
  pc.io.Out(platform::ports::kCgaModeSelect,
            static_cast<std::uint8_t>(modeSelect | kModeSelectVideoEnable));
}

}  // namespace scanpipe
