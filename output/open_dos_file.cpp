#include <span>

#include "core/error_numbers.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/call_dos.h"
#include "output/open_branches.h"

namespace scanpipe {

namespace {

using platform::Dos;

constexpr std::uint16_t kNoLineWidth = 0xFF;
constexpr std::uint16_t kNoLineFeedFlags = 1;
constexpr std::uint16_t kNormalAttribute = 0;
constexpr std::uint8_t kEndOfText = 0x1A;

// A handle DOS gave the open: closed again if the open fails after it, so that no handle is
// left behind with no record to reach it.
class OpenedHandle {
 public:
  OpenedHandle(RunTime& runTime, std::uint16_t handle) : runTime_(runTime), handle_(handle) {}
  ~OpenedHandle() {
    if (open_) runTime_.pc.dos.Close(handle_);
  }
  OpenedHandle(const OpenedHandle&) = delete;
  OpenedHandle& operator=(const OpenedHandle&) = delete;
  void Keep() { open_ = false; }

 private:
  RunTime& runTime_;
  std::uint16_t handle_;
  bool open_ = true;
};

// Opens the name, creating it for output and falling back to less access for random and binary
// files; gives the handle and leaves the DOS open mode used in `dosMode`.
std::uint16_t OpenOrCreate(RunTime& runTime, const OpenRequest& request, std::uint8_t& dosMode) {
  const std::uint8_t* name = runTime.files.nameBuffer.data();
  bool created = false;
  for (;;) {
    const auto open = CallDos(runTime, [&](Dos& dos) { return dos.Open(name, dosMode); });
    if (open.ok()) return open.value;
    if (open.error == error_number::kFileNotFound) {
      // A file created a moment ago that DOS still cannot find would be created forever.
      if ((request.mode & mode_bit::modeInput) != 0 || created) RaiseError(runTime, error_number::kFileNotFound);
      const std::uint16_t handle =
          CallDosOrRaise(runTime, [&](Dos& dos) { return dos.Create(name, kNormalAttribute); });
      if ((dosMode & access_bits::kSharing) == 0) return handle;
      // The create's handle has no sharing mode: open the file again with it.
      CallDosOrRaise(runTime, [&](Dos& dos) { return dos.Close(handle); });
      created = true;
      continue;
    }
    if ((request.mode & mode_bit::modeSequential) != 0 || (dosMode & access_bits::kAccessCode) == 0) {
      RaiseError(runTime, open.error);
    }
    --dosMode;  // read and write, then write, then read
  }
}

void SeekTo(RunTime& runTime, std::uint16_t handle, std::uint32_t offset) {
  CallDosOrRaise(runTime, [&](Dos& dos) {
    return dos.Seek(handle, platform::seek_from::kStart, static_cast<std::int32_t>(offset));
  });
}

void SetRawMode(RunTime& runTime, const FileRecord& record) {
  // Not examined: a device that refuses raw mode is used as it is.
  runTime.pc.dos.SetDeviceInformation(
      record.dosHandle, static_cast<std::uint16_t>((record.deviceInfo & 0xFF) | platform::device_info::kRaw));
}

// Appended text follows the last byte: only an end-of-text mark that is the very last byte is
// taken back, for the first write to replace (EndFileWhereItStands cuts it). What came before
// it is never written over. From here on every write goes to the end as the file then is, so
// that another program cutting it (a rotation) leaves no gap of zero bytes.
void PlaceForAppend(RunTime& runTime, FileRecord& record) {
  // A device or pipe has no end to find: it takes appended lines as it takes any output.
  if (record.deviceKind == device_kind::kDosCharacterDevice) return;
  const std::uint16_t handle = record.dosHandle;
  const std::uint32_t size =
      CallDosOrRaise(runTime, [&](Dos& dos) { return dos.Seek(handle, platform::seek_from::kEnd, 0); });
  record.position = size;
  if (size != 0) {
    SeekTo(runTime, handle, size - 1);
    const std::span<std::uint8_t> oneByte(record.buffer.data(), 1);
    const std::uint16_t count = CallDosOrRaise(runTime, [&](Dos& dos) { return dos.Read(handle, oneByte); });
    if (count == 1 && oneByte[0] == kEndOfText) record.position = size - 1;
    SeekTo(runTime, handle, record.position);
  }
  CallDosOrRaise(runTime, [&](Dos& dos) { return dos.WriteAtEndAlways(handle); });
}

void Place(RunTime& runTime, FileRecord& record, bool emptiedLater) {
  const std::uint16_t handle = record.dosHandle;
  const bool characterDevice = record.deviceKind == device_kind::kDosCharacterDevice;
  const std::uint8_t mode = static_cast<std::uint8_t>(record.mode & ~mode_bit::modeSequential);
  if (mode == mode_bit::modeOutput) {
    if (emptiedLater) {
      // At the end, where the cut of a close changes nothing, until EmptyFile cuts at the start.
      record.position =
          CallDosOrRaise(runTime, [&](Dos& dos) { return dos.Seek(handle, platform::seek_from::kEnd, 0); });
      return;
    }
    SeekTo(runTime, handle, 0);
    // A write of no bytes cuts the file where it stands: an existing file is emptied.
    CallDosOrRaise(runTime, [&](Dos& dos) { return dos.Write(handle, {}); });
  } else if ((mode & mode_bit::modeAppend) != 0) {
    PlaceForAppend(runTime, record);
  } else if ((mode & mode_bit::modeRandom) != 0) {
    SeekTo(runTime, handle, 0);
  } else if ((mode & mode_bit::modeInput) != 0) {
    SeekTo(runTime, handle, 0);
    if (characterDevice) {
      SetRawMode(runTime, record);
    } else {
      record.bufferCount = CallDosOrRaise(runTime, [&](Dos& dos) { return dos.Read(handle, record.buffer); });
    }
  } else {
    if (characterDevice) SetRawMode(runTime, record);
    SeekTo(runTime, handle, 0);
  }
}

}  // namespace

void OpenDosFile(RunTime& runTime, const OpenRequest& request, FileRecord& record) {
  std::uint8_t dosMode = static_cast<std::uint8_t>(request.access - 1);
  const std::uint16_t handle = OpenOrCreate(runTime, request, dosMode);
  OpenedHandle opened(runTime, handle);

  record.dosHandle = handle;
  record.deviceKind = device_kind::kDosDiskFile;
  record.flags = kNoLineFeedFlags;
  record.mode = request.mode;
  record.access = dosMode;
  record.width = kNoLineWidth;
  record.fileNumber = request.fileNumber;
  record.recordLength = request.recordLength;

  // Not examined: a handle whose information DOS will not give is taken for a disk file.
  const platform::DosResult<std::uint16_t> info = runTime.pc.dos.GetDeviceInformation(handle);
  record.deviceInfo = info.ok() ? info.value() : 0;
  if ((record.deviceInfo & platform::device_info::kCharacterDevice) != 0) {
    record.deviceKind = device_kind::kDosCharacterDevice;
  }

  Place(runTime, record, request.emptiedLater);
  opened.Keep();
}

}  // namespace scanpipe
