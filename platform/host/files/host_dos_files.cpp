// The handle table of the host's DOS file layer, CON on the standard descriptors, and what a
// handle says of its device. Opens, lookups, transfers, commits and failures stand beside it.
#include "platform/host/files/host_dos_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/files/host_dos_files_entry.h"
#include "platform/host/files/host_printers.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/stop_signals.h"
#include "platform/host/process/waiting_write.h"

namespace scanpipe::host {

using platform::Done;
using platform::DosResult;
namespace dos_error = platform::dos_error;
namespace device_info = platform::device_info;

namespace {

constexpr std::uint16_t kInvalidData = 0x0D;

// Device information words as DOS gives them: a disk file on drive C, and the devices with
// bit 7 set.
constexpr std::uint16_t kDiskFileOnDriveC = 0x0002;
constexpr std::uint16_t kNulInformation = 0x8084;
constexpr std::uint16_t kConInformation = 0x80D3;
constexpr std::uint16_t kDeviceInformation = 0x80C0;
constexpr std::uint16_t kSettableBits = 0x00FF;

// The caller gets only a count, so the reason for a failed write is noted here before it is lost.
std::size_t WriteStandardOutput(std::span<const std::uint8_t> bytes) {
  const WaitingWrite wrote = WriteWaiting(STDOUT_FILENO, bytes);
  if (wrote.error != 0) NoteFailureCause("standard output", wrote.error);
  return wrote.written;  // a short count: the device stopped taking bytes
}

// Zero means end of input or a failed read alike; an interrupted read is repeated, so that a
// signal is not taken for the end.
std::size_t ReadStandardInput(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t count = WithStopSignalsLetThrough([&] { return ::read(STDIN_FILENO, buffer.data(), buffer.size()); });
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

// current_ starts from the member root_, since the parameter is already moved from; root_ must
// stay declared before current_. The print callback captures this, so the object must stay at its
// address while the callback is in use.
HostDosFiles::HostDosFiles(platform::Interrupts& cpu, std::filesystem::path root)
    : cpu_(cpu), root_(std::move(root)), current_(root_), ownPrinters_(std::make_unique<HostPrinters>()) {
  devices_.consoleWrite = WriteStandardOutput;
  devices_.consoleRead = ReadStandardInput;
  devices_.print = [this](std::uint8_t printer, std::uint8_t character) {
    return ownPrinters_->PrintCharacter(printer, character);
  };
}

// Uses the caller's callbacks in place of the standard descriptors and HostPrinters.
HostDosFiles::HostDosFiles(platform::Interrupts& cpu, std::filesystem::path root, CharacterDevices devices)
    : cpu_(cpu), root_(std::move(root)), current_(root_), devices_(std::move(devices)) {}

// Defaulted here because unique_ptr needs the complete types of the entries and the printers to
// delete them.
HostDosFiles::~HostDosFiles() = default;

std::size_t HostDosFiles::openHandles() const {
  return static_cast<std::size_t>(std::count_if(handles_.begin(), handles_.end(), [](const auto& e) { return e != nullptr; }));
}

// The handle is itself the index into handles_, and a free slot is null, so an out-of-range handle
// and an unused one look the same to callers. The table keeps ownership of the entry.
HostDosFiles::OpenEntry* HostDosFiles::Find(std::uint16_t handle) {
  if (handle < kFirstHandle || handle >= kHandleLimit) return nullptr;
  return handles_[handle].get();
}

// Takes the lowest free slot. With none left, the entry is destroyed on return, along with
// whatever it owns.
DosResult<std::uint16_t> HostDosFiles::Keep(std::unique_ptr<OpenEntry> entry) {
  for (std::uint16_t handle = kFirstHandle; handle < kHandleLimit; ++handle) {
    if (!handles_[handle]) {
      handles_[handle] = std::move(entry);
      return handle;
    }
  }
  return Fail<std::uint16_t>(dos_error::kTooManyOpenFiles);
}

DosResult<std::uint16_t> HostDosFiles::GetDeviceInformation(std::uint16_t handle) {
  const OpenEntry* entry = Find(handle);
  if (entry == nullptr) return Fail<std::uint16_t>(dos_error::kInvalidHandle);
  const std::uint16_t raw = entry->raw ? device_info::kRaw : 0;
  switch (entry->kind) {
    case OpenEntry::Kind::kDiskFile:
      return kDiskFileOnDriveC;
    case OpenEntry::Kind::kNul:
      return static_cast<std::uint16_t>(kNulInformation | raw);
    case OpenEntry::Kind::kCon:
      return static_cast<std::uint16_t>(kConInformation | raw);
    case OpenEntry::Kind::kPrinter:
    case OpenEntry::Kind::kHostDevice:
      break;
  }
  return static_cast<std::uint16_t>(kDeviceInformation | raw);
}

DosResult<Done> HostDosFiles::SetDeviceInformation(std::uint16_t handle, std::uint16_t info) {
  OpenEntry* entry = Find(handle);
  if (entry == nullptr) return Fail<Done>(dos_error::kInvalidHandle);
  if (!entry->IsDevice()) return Fail<Done>(dos_error::kInvalidFunction);
  // A word straight from GetDeviceInformation is refused: 0x80D3 has 0x8000 left outside the low
  // byte, while 0x00D3 passes. Of the accepted bits only kRaw is stored; the rest are dropped.
  if ((info & ~kSettableBits) != 0) return Fail<Done>(kInvalidData);
  entry->raw = (info & device_info::kRaw) != 0;
  return Done{};
}

std::uint16_t HostDosFiles::GetExtendedError() { return lastError_; }

}  // namespace scanpipe::host
