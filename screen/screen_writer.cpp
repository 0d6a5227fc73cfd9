#include "screen/screen_writer.h"

#include "core/run_time.h"
#include "screen/screen_hardware.h"
#include "screen/text_modes.h"

namespace scanpipe {

namespace {

constexpr std::uint8_t kNormalAttribute = 0x07;  // light grey on black
constexpr std::uint8_t kMonochromeTextMode = 7;
constexpr std::uint16_t kColourUnderline = 0x0607;  // lines 6 and 7 of an 8-line cell
constexpr std::uint16_t kMonochromeUnderline = 0x0B0C;  // lines 11 and 12 of a 14-line cell
// Some BIOSes report the colour underline so; it is put back as the shape it stands for.
constexpr std::uint16_t kBrokenUnderline = 0x0067;

// The shape the BIOS reports may be one the adapter cannot show; keep what the user meant.
std::uint16_t CorrectCursorShape(std::uint16_t shape, std::uint8_t mode) {
  const std::uint16_t off = shape & kCursorOff;
  shape = static_cast<std::uint16_t>(shape & ~kCursorOff);
  if (mode == kMonochromeTextMode && shape == kColourUnderline) shape = kMonochromeUnderline;
  if (shape == kBrokenUnderline) shape = kColourUnderline;
  return static_cast<std::uint16_t>(shape | off);
}

}  // namespace

void ScreenInit(RunTime& runTime) {
  ScreenState& screen = runTime.screen;
  platform::Bios& bios = runTime.pc.bios;
  screen.textAttribute = kNormalAttribute;
  const platform::VideoState video = bios.ReadVideoMode();
  screen.startVideoMode = video.mode;
  screen.videoMode = video.mode;
  screen.activePage = video.page;
  const platform::CursorState cursor = bios.ReadCursor(screen.activePage);
  screen.screenRow = static_cast<std::uint8_t>(cursor.row + 1);
  screen.screenColumn = static_cast<std::uint8_t>(cursor.column + 1);
  screen.savedCursorShape = CorrectCursorShape(cursor.shape, screen.startVideoMode);
  ScreenLoadMode(runTime);
  screen.pageOffset = static_cast<std::uint16_t>(screen.pageSize * screen.activePage);
  // A BIOS position beyond the row (left by a wider mode) continues on the next row, and one
  // at or below row 25 (left by a taller mode) counts as row 25: output never leaves the window.
  if (screen.screenColumn > screen.screenWidth) {
    screen.screenColumn = 1;
    ++screen.screenRow;
  }
  if (screen.screenRow > kLastWindowRow + 1) screen.screenRow = kLastWindowRow + 1;
  PublishPosition(runTime);
  ResetPalette(runTime);
  // Output never goes to row 25: starting there scrolls the window once first.
  if (screen.screenRow > kLastWindowRow) ScreenLineEnd(runTime);
}

void ScreenLoadMode(RunTime& runTime) {
  ScreenState& screen = runTime.screen;
  const TextModeLayout layout = TextModeFor(screen.videoMode);
  screen.screenWidth = layout.screenWidth;
  screen.screenRows = layout.screenRows;
  screen.videoSegment = layout.videoSegment;
  screen.pageSize = layout.pageSize;
  screen.statusPort = layout.statusPort;
  screen.snowSafeProcedures = layout.snowProne && screen.snowCheck;
  // The cursor would stand still while the text runs past it; it is off until the end.
  runTime.pc.bios.SetCursorShape(static_cast<std::uint16_t>(screen.savedCursorShape | kCursorOff));
  screen.cursorHidden = true;
}

void ScreenFinish(RunTime& runTime) {
  ScreenState& screen = runTime.screen;
  platform::Bios& bios = runTime.pc.bios;
  ResetPalette(runTime);
  const BiosPosition position = PositionForBios(screen);
  bios.SetCursorPosition(screen.activePage, position.row, position.column);
  bios.SetCursorShape(screen.savedCursorShape);
  screen.cursorHidden = false;
  if (screen.videoMode != screen.startVideoMode) bios.SetVideoMode(screen.startVideoMode);
}

}  // namespace scanpipe
