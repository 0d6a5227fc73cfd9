/*
 * Finds out whether the next write begins a line by reading back the single byte before the
 * recorded position, then returning the handle to where it was.
 */
#include "output/line_start.h"

#include <array>

#include "core/error_numbers.h"
#include "core/file_record.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/call_dos.h"

namespace scanpipe {

namespace {
constexpr std::uint8_t kLineFeed = 0x0A;
}  // namespace

bool StandsAtLineStart(RunTime& runTime, std::uint16_t fileNumber) {
  const FileRecord* record = FindFile(runTime, fileNumber);
  if (record == nullptr) RaiseError(runTime, error_number::kBadFileNumber);
  // Position 0 must be settled here, because here - 1 would wrap around below.
  if (record->deviceKind != device_kind::kDosDiskFile || record->position == 0) return true;
  const std::uint16_t handle = record->dosHandle;
  const std::uint32_t here = record->position;
  std::array<std::uint8_t, 1> before{};
  CallDosOrRaise(runTime, [&](platform::Dos& dos) {
    return dos.Seek(handle, platform::seek_from::kStart, static_cast<std::int32_t>(here - 1));
  });
  const std::uint16_t count = CallDosOrRaise(runTime, [&](platform::Dos& dos) { return dos.Read(handle, before); });
  // The next write depends on this seek: at position 10 the handle went to 9, and a read that got
  // no byte would leave it there.
  CallDosOrRaise(runTime, [&](platform::Dos& dos) {
    return dos.Seek(handle, platform::seek_from::kStart, static_cast<std::int32_t>(here));
  });
  return count == 0 || before[0] == kLineFeed;
}

}  // namespace scanpipe
