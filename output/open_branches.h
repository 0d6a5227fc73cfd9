#pragma once
// The two ways an open continues once the record is in openFiles: one of the run time's own
// devices, or a name for DOS. Each fills the record or raises; the caller releases the record.

#include <cstdint>

#include "core/file_record.h"

namespace scanpipe {

struct RunTime;

// The caller's open-mode word split into its bytes, as the open adjusts them.
struct OpenRequest {
  std::uint16_t fileNumber = 0;
  std::uint8_t mode = 0;
  std::uint8_t access = 0;
  std::int16_t recordLength = 0;
  bool emptiedLater = false;  // output leaves an existing file as it is (EmptyFile cuts it)
};

namespace access_bits {
inline constexpr std::uint8_t kAccessCode = 0x03;  // DOS access code plus one
inline constexpr std::uint8_t kSharing = 0x70;     // DOS 3 sharing mode
}  // namespace access_bits

void OpenDevice(RunTime& runTime, std::uint16_t deviceKind, const OpenRequest& request, FileRecord& record);
void OpenDosFile(RunTime& runTime, const OpenRequest& request, FileRecord& record);

}  // namespace scanpipe
