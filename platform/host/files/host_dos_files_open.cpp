// Opening and creating: the name's device or host file, the sharing lock, and emptying a file
// only once this run holds it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/host/files/host_dos_files.h"
#include "platform/host/files/host_dos_files_entry.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

using platform::Done;
using platform::DosResult;
namespace dos_error = platform::dos_error;

namespace {

constexpr std::uint8_t kSharingMask = 0x70;
constexpr std::uint8_t kDenyNone = 0x40;  // the last sharing mode DOS defines

namespace attribute {
constexpr std::uint16_t kReadOnly = 0x01;
constexpr std::uint16_t kVolumeLabel = 0x08;
constexpr std::uint16_t kDirectory = 0x10;
}  // namespace attribute

// DOS retries a sharing conflict for a while before it reports it: another run writing the same
// file has it only for the moment of its line.
constexpr std::chrono::milliseconds kSharingWait{3000};
constexpr std::chrono::milliseconds kSharingRetryEvery{10};

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

}  // namespace

DosResult<std::uint16_t> HostDosFiles::Open(const std::uint8_t* name, std::uint8_t mode) {
  const std::uint8_t access = mode & access_code::kMask;
  if (access > access_code::kReadWrite || (mode & kSharingMask) > kDenyNone) {
    return Fail<std::uint16_t>(dos_error::kInvalidAccessCode);
  }
  const int flags = access == access_code::kRead ? O_RDONLY : access == access_code::kWrite ? O_WRONLY : O_RDWR;
  return OpenName(name, flags, false, 0);
}

DosResult<std::uint16_t> HostDosFiles::Create(const std::uint8_t* name, std::uint16_t attributes) {
  if ((attributes & (attribute::kVolumeLabel | attribute::kDirectory)) != 0) {
    return Fail<std::uint16_t>(dos_error::kAccessDenied);
  }
  return OpenName(name, O_RDWR | O_CREAT | O_TRUNC, true, attributes);
}

DosResult<std::uint16_t> HostDosFiles::OpenName(const std::uint8_t* name, int flags, bool create,
                                                std::uint16_t attributes) {
  // A new name: a note left by a request that was handled (an open the create then answered) is
  // no longer the cause of anything.
  ClearFailureCause();
  if (openHandles() >= kHandleLimit - kFirstHandle) return Fail<std::uint16_t>(dos_error::kTooManyOpenFiles);
  const std::uint8_t access = (flags & O_ACCMODE) == O_RDONLY   ? access_code::kRead
                              : (flags & O_ACCMODE) == O_WRONLY ? access_code::kWrite
                                                                : access_code::kReadWrite;
  DosName resolved = Resolve(name);
  if (resolved.error != 0) {
    if (current_.empty() && name[0] != '\\' && name[0] != '/') {
      NoteFailureCause(SubjectOf(name) + ": the folder the run started in cannot be found");
    } else if (resolved.error == dos_error::kPathNotFound) {
      NoteFailureCause(SubjectOf(name), ENOENT);  // a folder on the way is missing
    }
    return Fail<std::uint16_t>(resolved.error);
  }

  using Kind = OpenEntry::Kind;
  switch (resolved.device) {
    case DosDevice::kNul:
      return Keep(std::make_unique<OpenEntry>(Kind::kNul, access));
    case DosDevice::kCon:
      return Keep(std::make_unique<OpenEntry>(Kind::kCon, access));
    case DosDevice::kPrinter: {
      auto entry = std::make_unique<OpenEntry>(Kind::kPrinter, access);
      entry->printer = static_cast<std::uint8_t>(resolved.unit);
      return Keep(std::move(entry));
    }
    case DosDevice::kSerial:
      // The serial ports belong to the run time's own serial service and its UARTs.
      return Fail<std::uint16_t>(dos_error::kAccessDenied);
    case DosDevice::kNone:
      break;
  }

  if (!resolved.exists && !create) return Fail<std::uint16_t>(dos_error::kFileNotFound);
  const std::string subject = SubjectOf(name);
  // Without waiting, so that a pipe with no reader cannot hold the open for ever. Not emptied
  // yet: another run may be writing the file until this one holds it.
  int accessFlags = flags;
  // A pipe opened for reading too would be a reader of its own: lines nobody takes would seem
  // written, and be lost at the end. DOS reads no pipe it writes.
  struct stat found {};
  if ((flags & O_ACCMODE) == O_RDWR && ::stat(resolved.hostPath.c_str(), &found) == 0 && S_ISFIFO(found.st_mode)) {
    accessFlags = (flags & ~O_ACCMODE) | O_WRONLY;
  }
  const int openFlags = (accessFlags & ~(O_TRUNC | O_CREAT)) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const Outcome opened = OpenFinalEntry(name, subject, resolved, openFlags, create);
  if (!opened.ok()) {
    if (opened.hostError == 0) return Fail<std::uint16_t>(opened.error);  // its cause is noted
    return Refused<std::uint16_t>(subject, opened);
  }

  auto entry = std::make_unique<OpenEntry>(Kind::kDiskFile, access);
  entry->fd = static_cast<int>(opened.value);
  entry->subject = subject;
  const int fd = entry->fd;
  struct stat openedAs {};
  const Outcome examined = Attempt([&] { return static_cast<long>(::fstat(fd, &openedAs)); });
  if (!examined.ok()) return Refused<std::uint16_t>(subject, examined);
  if (S_ISCHR(openedAs.st_mode) || S_ISFIFO(openedAs.st_mode)) {
    entry->kind = Kind::kHostDevice;
  } else if (!S_ISREG(openedAs.st_mode)) {
    NoteFailureCause(subject, EISDIR);
    return Fail<std::uint16_t>(dos_error::kAccessDenied);
  } else {
    // DOS's read-only attribute is a file without any write bit; root, whom the bits do not
    // stop, must not write it either.
    if (resolved.exists && access != access_code::kRead && (openedAs.st_mode & kWriteBits) == 0) {
      NoteFailureCause(subject, EACCES);
      return Fail<std::uint16_t>(dos_error::kAccessDenied);
    }
    if (const Outcome locked = LockForThisRun(fd); !locked.ok()) {
      if (locked.error == dos_error::kSharingViolation) {
        NoteFailureCause(subject + " is held by another program");
        return Fail<std::uint16_t>(dos_error::kSharingViolation);
      }
      return Refused<std::uint16_t>(subject, locked);
    }
    if ((flags & O_TRUNC) != 0) {
      const Outcome emptied = Attempt([fd] { return static_cast<long>(::ftruncate(fd, 0)); });
      if (!emptied.ok()) return Refused<std::uint16_t>(subject, emptied);
    }
  }
  // Opened without waiting; a device or pipe then waits as DOS would. A regular file never waits.
  if (entry->kind == Kind::kHostDevice) {
    const Outcome blocking = Attempt([fd] {
      const int status = ::fcntl(fd, F_GETFL);
      return status < 0 ? -1L : static_cast<long>(::fcntl(fd, F_SETFL, status & ~O_NONBLOCK));
    });
    if (!blocking.ok()) return Refused<std::uint16_t>(subject, blocking);
  }
  entry->endsAtHandle = entry->kind == Kind::kDiskFile && (flags & O_TRUNC) != 0;
  if (create && !resolved.exists) {
    entry->created = true;
    entry->folder = resolved.hostPath.parent_path();
    if ((attributes & attribute::kReadOnly) != 0) ::fchmod(fd, openedAs.st_mode & ~kWriteBits);
  }
  return Keep(std::move(entry));
}

HostDosFiles::Outcome HostDosFiles::LockForThisRun(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kSharingWait;
  for (;;) {
    const Outcome locked = Attempt([fd] {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0L;
      if (errno == EWOULDBLOCK) return 1L;
      // A file system without locks, or one that locks only descriptors open for writing (NFS):
      // the file is used as it would be without them.
      if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) return 0L;
      return -1L;
    });
    if (!locked.ok() || locked.value == 0) return locked;
    if (std::chrono::steady_clock::now() >= deadline) {
      lastError_ = dos_error::kSharingViolation;
      return {-1, dos_error::kSharingViolation, EWOULDBLOCK};
    }
    std::this_thread::sleep_for(kSharingRetryEvery);
  }
}

}  // namespace scanpipe::host
