#pragma once
// A transfer from the scanner simulator, which paces its bytes at 115200 baud: the device is the
// simulator's own pseudo-terminal, and the time runs from its first byte to the reader's end.

#include <cstddef>
#include <string>

#include "bench/compare/setting.h"
#include "bench/compare/transfer.h"

namespace bench {

// The simulator sends `digits` digits and a CR; the result's `elapsedMs` starts at its first byte.
TransferResult RunPacedTransfer(const Setting& setting, Reader reader, const std::string& folder,
                                std::size_t digits);

}  // namespace bench
