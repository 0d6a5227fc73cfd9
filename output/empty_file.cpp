/*
 * Empties an open disk file in place: it seeks the handle to offset 0 and writes zero bytes there,
 * raising if either request fails, and leaves the file open.
 */
#include "output/empty_file.h"

#include "core/error_numbers.h"
#include "core/file_record.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/call_dos.h"

namespace scanpipe {

void EmptyFile(RunTime& runTime, std::uint16_t fileNumber) {
  FileRecord* record = FindFile(runTime, fileNumber);
  if (record == nullptr) RaiseError(runTime, error_number::kBadFileNumber);
  if (record->deviceKind != device_kind::kDosDiskFile) return;
  const std::uint16_t handle = record->dosHandle;
  CallDosOrRaise(runTime, [&](platform::Dos& dos) { return dos.Seek(handle, platform::seek_from::kStart, 0); });
  // A write of no bytes cuts the file where the handle stands.
  CallDosOrRaise(runTime, [&](platform::Dos& dos) { return dos.Write(handle, {}); });
  // Keeps the record in step with the handle, which the seek moved to 0.
  record->position = 0;
}

}  // namespace scanpipe
