#pragma once
// Opening a file or device by name into the file table.

#include <cstdint>
#include <optional>

#include "core/file_record.h"
#include "core/text.h"

namespace scanpipe {

struct RunTime;

void OpenFile(RunTime& runTime, std::uint16_t fileNumber, Text name, std::uint16_t openMode,
              std::int16_t recordLength);

// For a destination opened long before its first line: OpenFile for output (8202h), but an
// existing file keeps its contents until EmptyFile cuts it, so that a run that ends with nothing
// to write leaves it as it was.
void OpenFileEmptiedLater(RunTime& runTime, std::uint16_t fileNumber, Text name, std::int16_t recordLength);

// The device kind that the first five characters of nameBuffer name, if any.
std::optional<std::uint16_t> LookupDevice(const RunTime& runTime);

}  // namespace scanpipe
