#pragma once
// Writing a text item and a line end to an open file or device.

#include <cstdint>

#include "core/text.h"

namespace scanpipe {

struct RunTime;

void WriteText(RunTime& runTime, std::uint16_t fileNumber, const Text& text);
void EndLine(RunTime& runTime, std::uint16_t fileNumber);

}  // namespace scanpipe
