// Commits and closes: a disk file's bytes, and a new file's folder entry, reach the disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/files/dos_failure.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/files/host_dos_files_entry.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

using platform::Done;
using platform::DosResult;
namespace dos_error = platform::dos_error;
namespace critical_error = platform::critical_error;

HostDosFiles::Outcome HostDosFiles::MakeDurable(int fd) {
  for (;;) {
    // A file system that cannot sync has nothing more to write out.
    if (::fsync(fd) == 0 || errno == EINVAL) return {0, 0, 0};
    const int error = errno;
    if (error == EINTR) continue;
    // Whatever the cause, bytes DOS took may be lost: the device's write fault.
    if (AskToRetry(critical_error::kWriteFault)) continue;
    return {-1, lastError_, error};
  }
}

HostDosFiles::Outcome HostDosFiles::MakeFolderDurable(const std::filesystem::path& folder) {
  const Outcome opened = Attempt([&] {
    return static_cast<long>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  });
  // A folder this run may write but not read cannot be synced by it, and was not before.
  if (!opened.ok() && (opened.hostError == EACCES || opened.hostError == EPERM)) return {0, 0, 0};
  if (!opened.ok()) {
    AskToRetry(critical_error::kWriteFault);
    return {-1, lastError_, opened.hostError};
  }
  const int fd = static_cast<int>(opened.value);
  const Outcome synced = MakeDurable(fd);
  ::close(fd);
  return synced;
}

DosResult<Done> HostDosFiles::Close(std::uint16_t handle) {
  if (Find(handle) == nullptr) return Fail<Done>(dos_error::kInvalidHandle);
  std::unique_ptr<OpenEntry> entry = std::move(handles_[handle]);  // the handle is free whatever follows
  if (entry->kind != OpenEntry::Kind::kDiskFile) return Done{};

  const int fd = entry->fd;
  const Outcome synced = MakeDurable(fd);
  if (!synced.ok()) NoteFailureCause(entry->subject, synced.hostError);
  if (synced.ok() && entry->created) {
    // A new file's directory entry must outlive a crash as well as its bytes.
    const Outcome listed = MakeFolderDurable(entry->folder);
    if (!listed.ok()) {
      NoteFailureCause(entry->folder.string(), listed.hostError);
      entry->fd = -1;
      ::close(fd);
      return DosResult<Done>::Failure(listed.error);
    }
  }
  entry->fd = -1;
  // The descriptor is gone after any answer, EINTR included: a second close could meet a
  // descriptor opened since.
  if (::close(fd) != 0 && errno != EINTR && errno != EBADF && synced.ok()) {
    const int error = errno;
    const DosFailure failure = DosFailureOfErrno(error);
    if (failure.kind == DosFailure::Kind::kCritical) {
      AskToRetry(static_cast<std::uint8_t>(failure.code));
    } else {
      lastError_ = failure.code;
    }
    NoteFailureCause(entry->subject, error);
    return DosResult<Done>::Failure(lastError_);
  }
  if (!synced.ok()) return DosResult<Done>::Failure(synced.error);
  return Done{};
}

DosResult<Done> HostDosFiles::CommitFile(std::uint16_t handle) {
  OpenEntry* entry = Find(handle);
  if (entry == nullptr) return Fail<Done>(dos_error::kInvalidHandle);
  if (entry->kind != OpenEntry::Kind::kDiskFile) return Done{};
  const Outcome synced = MakeDurable(entry->fd);
  if (!synced.ok()) {
    NoteFailureCause(entry->subject, synced.hostError);
    return DosResult<Done>::Failure(synced.error);
  }
  if (entry->created) {
    // A new file's entry too, once: it stays put after the first commit, and the close need
    // not sync the folder again.
    const Outcome listed = MakeFolderDurable(entry->folder);
    if (!listed.ok()) {
      NoteFailureCause(entry->folder.string(), listed.hostError);
      return DosResult<Done>::Failure(listed.error);
    }
    entry->created = false;
  }
  return Done{};
}

}  // namespace scanpipe::host
