#include "output/cut_file.h"

#include "core/error_numbers.h"
#include "core/file_record.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/call_dos.h"

namespace scanpipe {

namespace {

FileRecord* DiskFile(RunTime& runTime, std::uint16_t fileNumber) {
  FileRecord* record = FindFile(runTime, fileNumber);
  if (record == nullptr) RaiseError(runTime, error_number::kBadFileNumber);
  return record->deviceKind == device_kind::kDosDiskFile ? record : nullptr;
}

// A write of no bytes cuts the file where the handle stands.
void CutAtHandle(RunTime& runTime, const FileRecord& record) {
  const std::uint16_t handle = record.dosHandle;
  CallDosOrRaise(runTime, [&](platform::Dos& dos) { return dos.Write(handle, {}); });
}

}  // namespace

void EmptyFile(RunTime& runTime, std::uint16_t fileNumber) {
  FileRecord* record = DiskFile(runTime, fileNumber);
  if (record == nullptr) return;
  const std::uint16_t handle = record->dosHandle;
  CallDosOrRaise(runTime, [&](platform::Dos& dos) { return dos.Seek(handle, platform::seek_from::kStart, 0); });
  CutAtHandle(runTime, *record);
  // Reached only when both the seek and the cut succeeded; a raise in either leaves the recorded
  // position as it was.
  record->position = 0;
}

void EndFileWhereItStands(RunTime& runTime, std::uint16_t fileNumber) {
  if (const FileRecord* record = DiskFile(runTime, fileNumber)) CutAtHandle(runTime, *record);
}

void CutLastWritten(RunTime& runTime, std::uint16_t fileNumber, std::uint32_t count) {
  FileRecord* record = DiskFile(runTime, fileNumber);
  if (record == nullptr || count == 0) return;
  // Back from where the write left the handle, not from a position of our own: a file appended to
  // always ends where the kernel put our bytes, whatever another program cut meanwhile.
  const std::uint16_t handle = record->dosHandle;
  CallDosOrRaise(runTime, [&](platform::Dos& dos) {
    return dos.Seek(handle, platform::seek_from::kCurrent, -static_cast<std::int32_t>(count));
  });
  CutAtHandle(runTime, *record);
  record->position -= count;
}

}  // namespace scanpipe
