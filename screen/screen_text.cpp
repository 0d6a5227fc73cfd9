#include "core/run_time.h"
#include "screen/screen_hardware.h"
#include "screen/screen_writer.h"

namespace scanpipe {

namespace {

// A scroll owed by a wrap off the end of row 24 is paid before the next output.
void PayOwedScroll(RunTime& runTime) {
  ScreenState& screen = runTime.screen;
  if (screen.screenColumn != 0) return;
  ScrollWindow(runTime);
  screen.screenRow = kLastWindowRow;
  screen.screenColumn = 1;
}

}  // namespace

void ScreenPrintItem(RunTime& runTime, const Text& text) {
  const ScreenState& screen = runTime.screen;
  const auto length = static_cast<long>(text.size());
  // An item that would cross the row's end starts on a new row, unless no row could hold it.
  if (screen.screenColumn + length - 1 > screen.screenWidth && length <= screen.screenWidth) {
    ScreenLineEnd(runTime);
  }
  ScreenWriteText(runTime, text);
}

void ScreenWriteText(RunTime& runTime, const Text& text) {
  if (text.empty()) return;
  ScreenState& screen = runTime.screen;
  PayOwedScroll(runTime);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Control bytes are stored like any other: the display shows their glyphs.
    StoreCell(runTime, screen.screenRow, screen.screenColumn, text[i]);
    if (++screen.screenColumn <= screen.screenWidth) continue;
    screen.screenColumn = 1;
    if (++screen.screenRow <= kLastWindowRow) continue;
    screen.screenRow = kLastWindowRow;
    // The last byte of a text leaves the scroll owed, so a full bottom row stays in view until
    // something follows it.
    if (i + 1 < text.size()) {
      ScrollWindow(runTime);
    } else {
      screen.screenColumn = 0;
    }
  }
  PublishPosition(runTime);
}

void ScreenLineEnd(RunTime& runTime) {
  ScreenState& screen = runTime.screen;
  PayOwedScroll(runTime);
  screen.screenColumn = 1;
  if (++screen.screenRow > kLastWindowRow) {
    screen.screenRow = kLastWindowRow;
    ScrollWindow(runTime);
  }
  PublishPosition(runTime);
}

}  // namespace scanpipe
