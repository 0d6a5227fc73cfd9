#pragma once
// Opening a file or device by name into the file table.

#include <cstdint>
#include <optional>

#include "frame/text.h"
#include "output/file_record.h"

namespace scanpipe {

struct RunTime;

void OpenFile(RunTime& runTime, std::uint16_t fileNumber, Text name, std::uint16_t openMode,
              std::int16_t recordLength);

// The open record of the file number, or nullptr.
FileRecord* FindFile(RunTime& runTime, std::uint16_t fileNumber);

// The device kind that the first five characters of nameBuffer name, if any.
std::optional<std::uint16_t> LookupDevice(const RunTime& runTime);

}  // namespace scanpipe
