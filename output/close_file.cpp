#include "output/close_file.h"

#include "core/file_record.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/call_dos.h"
#include "serial/serial_port.h"

namespace scanpipe {

namespace {

// Takes the file number's record out of openFiles; the caller owns it from here.
std::unique_ptr<FileRecord> TakeRecord(FileTable& files, std::uint16_t fileNumber) {
  for (std::unique_ptr<FileRecord>* slot = &files.openFiles; *slot; slot = &(*slot)->link) {
    if ((*slot)->fileNumber == fileNumber) {
      std::unique_ptr<FileRecord> record = std::move(*slot);
      *slot = std::move(record->link);
      return record;
    }
  }
  return nullptr;
}

void FinishDosFile(RunTime& runTime, const FileRecord& record) {
  const std::uint16_t handle = record.dosHandle;
  // Both requests leave a failure in raisedError, the later replacing the earlier; the close
  // runs whatever the cut gave, so DOS always gets its handle back.
  if ((record.mode & mode_bit::modeOutput) != 0) {
    CallDos(runTime, [&](platform::Dos& dos) { return dos.Write(handle, {}); });
  }
  CallDos(runTime, [&](platform::Dos& dos) { return dos.Close(handle); });
}

}  // namespace

void CloseFile(RunTime& runTime, std::uint16_t fileNumber) {
  std::unique_ptr<FileRecord> record = TakeRecord(runTime.files, fileNumber);
  if (!record) return;
  // Only what this close's own requests leave counts.
  runTime.errors.raisedError = 0;
  const std::uint16_t kind = record->deviceKind;
  if (kind == device_kind::kDosCharacterDevice || kind == device_kind::kDosDiskFile) {
    FinishDosFile(runTime, *record);
  } else if (kind >= device_kind::kCom1 && kind <= device_kind::kCom4) {
    record.reset();  // released before the port's close, which may raise
    CloseComPort(runTime, device_kind::PortOf(kind));
  }
  record.reset();
  if (runTime.errors.raisedError != 0) RaiseError(runTime, runTime.errors.raisedError);
}

std::uint8_t CloseAllFiles(RunTime& runTime) {
  ErrorState& errors = runTime.errors;
  while (runTime.files.openFiles) {
    // A failing close is handed back, not reported: the error being reported stays as it is.
    const ErrorState before = errors;
    try {
      CloseFile(runTime, runTime.files.openFiles->fileNumber);
    } catch (const RaisedError&) {
      const auto failed = static_cast<std::uint8_t>(errors.errorNumber);
      errors = before;
      return failed;
    }
  }
  return 0;
}

}  // namespace scanpipe
