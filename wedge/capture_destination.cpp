#include "wedge/capture_destination.h"

#include <string>

#include "core/diagnose.h"
#include "core/file_record.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/close_file.h"
#include "output/commit_file.h"
#include "output/cut_file.h"
#include "output/device_name_table.h"
#include "output/file_still_named.h"
#include "output/line_start.h"
#include "output/open_file.h"
#include "output/write_line.h"
#include "wedge/call_sites.h"

namespace scanpipe {

namespace {

constexpr std::int16_t kRecordLength = 128;

// Only a file can be appended to: the run time's devices refuse the append mode.
bool NamesDevice(const Text& name) {
  if (name.size() < kDeviceNameLength) return false;
  for (std::size_t entry = 0; entry < deviceNameTable.size(); entry += kDeviceNameLength) {
    bool same = true;
    for (std::size_t i = 0; i < kDeviceNameLength && same; ++i) {
      same = static_cast<char>(name[i]) == deviceNameTable[entry + i];
    }
    if (same) return true;
  }
  return false;
}

// Bytes of a record that a full disk let through are taken off again before its error is reported,
// so that the file ends at its last whole record and a later append has nothing to guess about.
template <typename Write>
void WholeOrNothing(RunTime& runTime, std::uint16_t fileNumber, Write write) {
  const FileRecord* record = FindFile(runTime, fileNumber);
  const std::uint32_t before = record != nullptr ? record->position : 0;
  try {
    write();
  } catch (const RaisedError&) {
    record = FindFile(runTime, fileNumber);
    if (record == nullptr || record->position <= before) throw;
    // The cut's own failure must not stand in for the error that made it needed.
    const ErrorState failed = runTime.errors;
    try {
      CutLastWritten(runTime, fileNumber, record->position - before);
    } catch (const RaisedError&) {
    }
    runTime.errors = failed;
    throw;
  }
}

}  // namespace

void CaptureDestination::Open(RunTime& runTime) {
  if (TypesKeys(runTime, name_)) {
    keys_.emplace(runTime, call_site::kOpenKeystrokes);
    return;
  }
  CallSite site(runTime, call_site::kCaptureOpenDestination);
  if (settings_.append && !NamesDevice(name_)) {
    OpenFile(runTime, fileNumber_, name_, open_mode::kAppend, kRecordLength);
  } else {
    OpenFileEmptiedLater(runTime, fileNumber_, name_, kRecordLength);
  }
}

bool CaptureDestination::Write(RunTime& runTime, const Text& record) {
  if (keys_) return keys_->TypeUnlessRefused(record, call_site::kTypeField);
  Prepare(runTime);
  uncommitted_.push_back(record);
  WriteRecord(runTime, record);
  return true;
}

void CaptureDestination::Prepare(RunTime& runTime) {
  if (keys_ || prepared_) return;
  platform::StopRequest* const requests = runTime.pc.stopRequest;
  if (requests != nullptr && requests->ReopenRequested()) {
    // The file was moved away (rotated): from this record on, the one by its name, as at the start.
    Commit(runTime);
    Diagnose(runTime, std::string(name_.begin(), name_.end()) + " opened again after a hang-up");
    Close(runTime);
    Open(runTime);
    started_ = false;
  }
  if (!started_) {
    if (settings_.append) {
      StartAppending(runTime);
    } else {
      CallSite site(runTime, call_site::kCaptureEmptyDestination);
      EmptyFile(runTime, fileNumber_);
    }
    started_ = true;
  }
}

void CaptureDestination::PrepareGroup(RunTime& runTime) {
  Prepare(runTime);
  prepared_ = true;
}

std::optional<std::uint16_t> CaptureDestination::DiskFile(RunTime& runTime) const {
  if (keys_) return std::nullopt;
  const FileRecord* record = FindFile(runTime, fileNumber_);
  if (record == nullptr || record->deviceKind != device_kind::kDosDiskFile) return std::nullopt;
  return record->dosHandle;
}

void CaptureDestination::Commit(RunTime& runTime) {
  prepared_ = false;
  if (uncommitted_.empty()) return;
  {
    CallSite site(runTime, call_site::kCaptureCommit);
    CommitFile(runTime, fileNumber_);
    if (FileStillNamed(runTime, fileNumber_)) {
      uncommitted_.clear();
      return;
    }
  }
  // Removed since it was opened (alone or with its folder): the records went nowhere. The file is
  // made again by its name, appended to in case another program made it first.
  Diagnose(runTime, std::string(name_.begin(), name_.end()) + " was removed while written: opened again by its name");
  {
    CallSite site(runTime, call_site::kCaptureCloseDestination);
    CloseFile(runTime, fileNumber_);
  }
  {
    CallSite site(runTime, call_site::kCaptureReopenDestination);
    OpenFile(runTime, fileNumber_, name_, open_mode::kAppend, kRecordLength);
  }
  StartAppending(runTime);
  for (const Text& record : uncommitted_) WriteRecord(runTime, record);
  CallSite site(runTime, call_site::kCaptureCommit);
  CommitFile(runTime, fileNumber_);
  uncommitted_.clear();
}

void CaptureDestination::Close(RunTime& runTime) {
  if (keys_) {
    keys_.reset();
    return;
  }
  CallSite site(runTime, call_site::kCaptureCloseDestination);
  CloseFile(runTime, fileNumber_);
}

void CaptureDestination::StartAppending(RunTime& runTime) {
  // A mark of the file's end is dropped, and a line an earlier run left without its end (a full
  // disk, a kill) keeps a line of its own.
  CallSite site(runTime, call_site::kCaptureEndPartLine);
  EndFileWhereItStands(runTime, fileNumber_);
  if (!StandsAtLineStart(runTime, fileNumber_)) {
    WholeOrNothing(runTime, fileNumber_, [&] { EndLineWith(runTime, fileNumber_, settings_.lineEnd); });
  }
}

void CaptureDestination::WriteRecord(RunTime& runTime, const Text& record) {
  CallSite site(runTime, call_site::kCaptureWriteField);
  WholeOrNothing(runTime, fileNumber_, [&] { WriteLineWith(runTime, fileNumber_, record, settings_.lineEnd); });
}

}  // namespace scanpipe
