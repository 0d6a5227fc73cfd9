#pragma once
// Writing a text item and a line end to an open file or device.

#include <cstdint>

#include "core/text.h"

namespace scanpipe {

struct RunTime;

void WriteText(RunTime& runTime, std::uint16_t fileNumber, const Text& text);
void EndLine(RunTime& runTime, std::uint16_t fileNumber);

// What ends a line in the bytes written: CR LF as DOS has it, or LF alone as Unix files have it.
// The screen keeps its own line end and a printer its CR LF, which move its carriage.
enum class LineEnd : std::uint8_t { kCarriageReturnLineFeed, kLineFeed };
void EndLineWith(RunTime& runTime, std::uint16_t fileNumber, LineEnd lineEnd);

// The text item and its line end, in one write where the destination takes bytes a write at a
// time (a DOS file or device), so that no crash, full disk or size limit leaves the text there
// without its end. Elsewhere as WriteText and EndLineWith.
void WriteLineWith(RunTime& runTime, std::uint16_t fileNumber, const Text& text, LineEnd lineEnd);

}  // namespace scanpipe
