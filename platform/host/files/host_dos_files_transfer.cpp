// Reads, writes and seeks on an open handle: disk files and host devices by their descriptor,
// NUL, CON and the printers by what they lead to.
#include <unistd.h>

#include "platform/bios.h"
#include "platform/host/files/dos_failure.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/files/host_dos_files_entry.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/host_stop_request.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

using platform::Done;
using platform::DosResult;
namespace dos_error = platform::dos_error;
namespace critical_error = platform::critical_error;

// Both checks come before the kind is looked at, so a handle opened for writing only is refused
// even on NUL or CON. A single read answers the request: a short count goes back as it is, and 0
// means the end.
DosResult<std::uint16_t> HostDosFiles::Read(std::uint16_t handle, std::span<std::uint8_t> buffer) {
  OpenEntry* entry = Find(handle);
  if (entry == nullptr) return Fail<std::uint16_t>(dos_error::kInvalidHandle);
  if (entry->access == access_code::kWrite) return Fail<std::uint16_t>(dos_error::kAccessDenied);
  switch (entry->kind) {
    case OpenEntry::Kind::kNul:
    case OpenEntry::Kind::kPrinter:
      return 0;
    case OpenEntry::Kind::kCon:
      // With no consoleRead set, the console reads as if at its end.
      return static_cast<std::uint16_t>(devices_.consoleRead ? devices_.consoleRead(buffer) : 0);
    case OpenEntry::Kind::kDiskFile:
    case OpenEntry::Kind::kHostDevice:
      break;
  }
  const int fd = entry->fd;
  // Attempt has already set lastError_ on failure, so the error is passed on without Fail.
  const Outcome read = Attempt([&] { return static_cast<long>(::read(fd, buffer.data(), buffer.size())); });
  if (!read.ok()) return DosResult<std::uint16_t>::Failure(read.error);
  // Kept in step with the descriptor's own offset, because Seek compares against it to skip a
  // needless call.
  entry->position += read.value;
  return static_cast<std::uint16_t>(read.value);
}

// The count alone cannot tell a refused printer from a short console write, so `failed` does. The
// caller then drops the count and reports the lastError_ that AskToRetry left.
std::uint16_t HostDosFiles::WriteToDevice(OpenEntry& entry, std::span<const std::uint8_t> bytes, bool& failed) {
  failed = false;
  switch (entry.kind) {
    case OpenEntry::Kind::kNul:
      return static_cast<std::uint16_t>(bytes.size());
    case OpenEntry::Kind::kCon:
      return static_cast<std::uint16_t>(devices_.consoleWrite ? devices_.consoleWrite(bytes) : bytes.size());
    case OpenEntry::Kind::kPrinter:
      break;
    case OpenEntry::Kind::kDiskFile:
    case OpenEntry::Kind::kHostDevice:
      return 0;
  }
  namespace status = platform::printer_status;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // With no print function each character times out, which reaches the INT 24h handler as not
    // ready.
    const std::uint8_t result = devices_.print ? devices_.print(entry.printer, bytes[sent]) : status::kTimeOut;
    std::uint8_t critical = 0;
    // The order decides when several bits are set: out of paper wins over an I/O error, and that
    // over a time-out.
    if ((result & status::kOutOfPaper) != 0) {
      critical = critical_error::kOutOfPaper;
    } else if ((result & status::kIoError) != 0) {
      critical = critical_error::kWriteFault;
    } else if ((result & status::kTimeOut) != 0) {
      critical = critical_error::kNotReady;
    } else {
      ++sent;
      continue;
    }
    // `sent` has not moved, so a retry offers the same character again. If the third of five is
    // refused for good, two have gone out.
    if (!AskToRetry(critical)) {
      failed = true;
      break;
    }
  }
  return static_cast<std::uint16_t>(sent);
}

DosResult<std::uint16_t> HostDosFiles::Write(std::uint16_t handle, std::span<const std::uint8_t> bytes) {
  OpenEntry* entry = Find(handle);
  if (entry == nullptr) return Fail<std::uint16_t>(dos_error::kInvalidHandle);
  if (entry->access == access_code::kRead) return Fail<std::uint16_t>(dos_error::kAccessDenied);
  if (entry->kind != OpenEntry::Kind::kDiskFile && entry->kind != OpenEntry::Kind::kHostDevice) {
    bool failed = false;
    const std::uint16_t count = WriteToDevice(*entry, bytes, failed);
    if (failed) return DosResult<std::uint16_t>::Failure(lastError_);
    return count;
  }
  const int fd = entry->fd;
  if (bytes.empty()) {
    // A device has no length to cut, and a file known to end at the handle would not change.
    if (entry->kind == OpenEntry::Kind::kHostDevice || entry->endsAtHandle) return 0;
    // DOS's write of no bytes: the file ends where the handle stands.
    const Outcome cut = Attempt([fd] {
      // Both calls sit in one Attempt, so a retry takes the offset afresh. At offset 100 a
      // 300-byte file keeps 100 bytes; at 500 it grows to 500, filled with zeros.
      const off_t here = ::lseek(fd, 0, SEEK_CUR);
      return here < 0 ? -1L : static_cast<long>(::ftruncate(fd, here));
    });
    if (!cut.ok()) return DosResult<std::uint16_t>::Failure(cut.error);
    return 0;
  }
  std::size_t written = 0;
  // A write may take only part: if 600 of 1000 bytes go, the next round starts at byte 600 with
  // 400 left.
  while (written < bytes.size()) {
    const Outcome wrote = Attempt([&] {
      if (entry->kind == OpenEntry::Kind::kDiskFile) {
        return static_cast<long>(::write(fd, bytes.data() + written, bytes.size() - written));
      }
      // A pipe or device may hold the write for as long as its reader likes: a stop signal
      // must still come through and end the run.
      const long count = WithStopSignalsLetThrough(
          [&] { return static_cast<long>(::write(fd, bytes.data() + written, bytes.size() - written)); });
      // When no stop was asked for, the interrupted write goes back to Attempt, which repeats it.
      if (count < 0 && errno == EINTR) EndIfStopAskedFor();
      return count;
    });
    if (!wrote.ok()) {
      // A full disk is no failure to DOS: the count says what fitted.
      if (DosFailureOfErrno(wrote.hostError).kind == DosFailure::Kind::kFull) {
        NoteFailureCause(entry->subject, wrote.hostError);
        // Leaves the loop for the success path, so the caller sees a short count, 0 if nothing
        // fitted.
        break;
      }
      return DosResult<std::uint16_t>::Failure(wrote.error);
    }
    written += static_cast<std::size_t>(wrote.value);
    // A signal that lands after some bytes were taken gives a short count instead of EINTR, so the
    // stop is looked for here too.
    if (entry->kind != OpenEntry::Kind::kDiskFile && written < bytes.size()) EndIfStopAskedFor();
  }
  entry->position += static_cast<off_t>(written);
  return static_cast<std::uint16_t>(written);
}

// An offset of -1 means 4294967295 from the start, but one byte back from the current position or
// the end.
DosResult<std::uint32_t> HostDosFiles::Seek(std::uint16_t handle, std::uint8_t from, std::int32_t offset) {
  OpenEntry* entry = Find(handle);
  if (entry == nullptr) return Fail<std::uint32_t>(dos_error::kInvalidHandle);
  if (from > platform::seek_from::kEnd) return Fail<std::uint32_t>(dos_error::kInvalidFunction);
  if (entry->IsDevice()) return 0U;  // a device has no position
  // From the start the offset is unsigned, as CX:DX is; from elsewhere it may go back.
  const off_t distance = from == platform::seek_from::kStart ? static_cast<off_t>(static_cast<std::uint32_t>(offset))
                                                             : static_cast<off_t>(offset);
  const int whence = from == platform::seek_from::kStart ? SEEK_SET : from == platform::seek_from::kCurrent ? SEEK_CUR : SEEK_END;
  // The run time puts a new handle at the start: where it already stands.
  if (whence == SEEK_SET && distance == entry->position) return static_cast<std::uint32_t>(distance);
  const int fd = entry->fd;
  const Outcome moved = Attempt([&] { return static_cast<long>(::lseek(fd, distance, whence)); });
  if (!moved.ok()) return DosResult<std::uint32_t>::Failure(moved.error);
  // Once the handle has moved, a write of no bytes can change the length again: after ten bytes
  // written to a new file and a seek to 4, it must cut the file to 4. A seek that lands where the
  // handle stood keeps the flag.
  if (moved.value != entry->position) entry->endsAtHandle = false;
  entry->position = moved.value;
  return static_cast<std::uint32_t>(moved.value);
}

}  // namespace scanpipe::host
