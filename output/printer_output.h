#pragma once
// Printing through INT 17h, one call per byte, with the printer's own line width.

#include <cstdint>

#include "core/text.h"

namespace scanpipe {

struct RunTime;

// A text item to printer 0 to 2: a line end first when the item would not fit on the line, and
// one after every printerWidth printable bytes. Gives the printer's column afterwards.
std::uint16_t PrintItem(RunTime& runTime, int printer, const Text& text);
// CR LF whatever the width; the column starts again at 0.
void PrintLineEnd(RunTime& runTime, int printer);

}  // namespace scanpipe
