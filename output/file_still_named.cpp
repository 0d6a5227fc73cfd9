/*
 * Asks DOS through the open handle whether a disk file still has a name; a number that is not open
 * or a failing request raises, so false means DOS itself answered no.
 */
#include "output/file_still_named.h"

#include "core/error_numbers.h"
#include "core/file_record.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/call_dos.h"

namespace scanpipe {

bool FileStillNamed(RunTime& runTime, std::uint16_t fileNumber) {
  const FileRecord* record = FindFile(runTime, fileNumber);
  if (record == nullptr) RaiseError(runTime, error_number::kBadFileNumber);
  if (record->deviceKind != device_kind::kDosDiskFile) return true;
  const std::uint16_t handle = record->dosHandle;
  return CallDosOrRaise(runTime, [&](platform::Dos& dos) { return dos.FileStillNamed(handle); });
}

}  // namespace scanpipe
