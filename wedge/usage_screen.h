#pragma once

#include <array>
#include <string_view>

namespace scanpipe {

struct RunTime;

inline constexpr std::array<std::string_view, 5> kUsageLines = {
    "Usage:",
    "SCANPIPE {COM1|COM2|COM3|COM4}[,{file_name|CON|LPT1|LPT2|KYB|SCR}]",
    "ScanPipe V1.0 - software keyboard wedge for Dos",
    "Copyright (C) 2026 the ScanPipe developers",
    "Map COMn to a device with SCANPIPE_COMn=/dev/...; see man scanpipe",
};

// Shows the usage lines on the screen and ends the program.
[[noreturn]] void ShowUsage(RunTime& runTime);

}  // namespace scanpipe
