#include "output/open_file.h"

#include <algorithm>
#include <new>

#include "core/error_numbers.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/open_branches.h"

namespace scanpipe {

namespace {

constexpr std::size_t kLongestName = 255;
constexpr std::int16_t kLongestRecord = 32722;  // what fits in the run time's largest block


constexpr std::uint8_t kFirstSharingVersion = 3;

// Copies the name into nameBuffer, upper-cased and cut to what the buffer holds; true when it
// holds a wildcard, which no open accepts.
bool PrepareName(FileTable& files, const Text& name) {
  const std::size_t length = std::min(name.size(), kLongestName);
  bool wildcard = false;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    if (c == '*' || c == '?') wildcard = true;
    files.nameBuffer[i] = c;
  }
  files.nameBuffer[length] = 0;
  return wildcard;
}

// A record in openFiles while the open is under way: taken out again unless the open completes.
class PendingRecord {
 public:
  PendingRecord(FileTable& files, std::unique_ptr<FileRecord> record) : files_(files), record_(record.get()) {
    record->link = std::move(files.openFiles);
    files.openFiles = std::move(record);
  }
  ~PendingRecord() {
    if (record_ == nullptr) return;
    for (std::unique_ptr<FileRecord>* slot = &files_.openFiles; *slot; slot = &(*slot)->link) {
      if (slot->get() == record_) {
        std::unique_ptr<FileRecord> taken = std::move(*slot);
        *slot = std::move(taken->link);
        return;
      }
    }
  }
  PendingRecord(const PendingRecord&) = delete;
  PendingRecord& operator=(const PendingRecord&) = delete;

  FileRecord& record() { return *record_; }
  void Keep() { record_ = nullptr; }

 private:
  FileTable& files_;
  FileRecord* record_;
};

std::unique_ptr<FileRecord> TakeRecordBlock(RunTime& runTime, std::int16_t recordLength) {
  if (recordLength > kLongestRecord) RaiseError(runTime, error_number::kStringTooLong);
  try {
    auto record = std::make_unique<FileRecord>();
    record->buffer.resize(static_cast<std::size_t>(recordLength));
    return record;
  } catch (const std::bad_alloc&) {
    RaiseError(runTime, error_number::kOutOfMemory);
  }
}

// The open of every mode; OpenFile's steps.
void Open(RunTime& runTime, Text name, OpenRequest request) {
  const std::uint16_t fileNumber = request.fileNumber;
  if (runTime.DosMajorVersion() < kFirstSharingVersion) {
    request.access = static_cast<std::uint8_t>(request.access & ~access_bits::kSharing);
  }

  FileTable& files = runTime.files;
  const bool wildcard = PrepareName(files, name);
  const bool empty = name.empty();
  // A device's text may run on past the buffer (a port's options); a file name cut to fit would
  // name another file, perhaps one that exists and would be emptied.
  const bool cutFileName = name.size() > kLongestName && !LookupDevice(runTime);
  Text{}.swap(name);  // the name is consumed here, whatever follows
  if (empty || wildcard || cutFileName) RaiseError(runTime, error_number::kBadFileName);

  // Output, append and binary files are streams of single bytes whatever the caller asked.
  constexpr std::uint8_t kSingleByteModes = mode_bit::modeOutput | mode_bit::modeAppend | mode_bit::modeBinary;
  if (request.mode != mode_bit::modeRandom && (request.mode & kSingleByteModes) != 0) request.recordLength = 1;
  if (request.recordLength < 1) RaiseError(runTime, error_number::kIllegalFunctionCall);

  if (FindFile(runTime, fileNumber) != nullptr) RaiseError(runTime, error_number::kFileAlreadyOpen);

  PendingRecord pending(files, TakeRecordBlock(runTime, request.recordLength));
  if (const std::optional<std::uint16_t> kind = LookupDevice(runTime)) {
    OpenDevice(runTime, *kind, request, pending.record());
  } else {
    OpenDosFile(runTime, request, pending.record());
  }
  pending.Keep();
}

}  // namespace

void OpenFile(RunTime& runTime, std::uint16_t fileNumber, Text name, std::uint16_t openMode,
              std::int16_t recordLength) {
  Open(runTime, std::move(name),
       {fileNumber, static_cast<std::uint8_t>(openMode >> 8), static_cast<std::uint8_t>(openMode), recordLength});
}

void OpenFileEmptiedLater(RunTime& runTime, std::uint16_t fileNumber, Text name, std::int16_t recordLength) {
  Open(runTime, std::move(name),
       {fileNumber, static_cast<std::uint8_t>(open_mode::kOutput >> 8), static_cast<std::uint8_t>(open_mode::kOutput),
        recordLength, /*emptiedLater=*/true});
}

}  // namespace scanpipe
