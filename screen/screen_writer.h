#pragma once
// The screen writer: text straight into the video memory of the active page, rows 1 to 24.

#include "core/text.h"

namespace scanpipe {

struct RunTime;

// Adapter detection at start-up: sets snowCheck and paletteKind from the adapter and the
// environment switches CGASNOWCHK and HERC.
void DetectAdapter(RunTime& runTime);

void ScreenInit(RunTime& runTime);
void ScreenLoadMode(RunTime& runTime);
void ScreenPrintItem(RunTime& runTime, const Text& text);  // with the fit test
void ScreenWriteText(RunTime& runTime, const Text& text);  // without it
void ScreenLineEnd(RunTime& runTime);
void ScreenFinish(RunTime& runTime);

}  // namespace scanpipe
