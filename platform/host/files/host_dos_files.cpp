#include "platform/host/files/host_dos_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/bios.h"
#include "platform/host/files/code_page_437.h"
#include "platform/host/files/dos_failure.h"
#include "platform/host/files/dos_names.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/files/host_printers.h"
#include "platform/host/process/stop_signals.h"
#include "platform/host/process/waiting_write.h"

namespace scanpipe::host {

using platform::Done;
using platform::DosResult;
namespace dos_error = platform::dos_error;
namespace critical_error = platform::critical_error;
namespace device_info = platform::device_info;

namespace {

namespace access_code {
constexpr std::uint8_t kMask = 0x07;
constexpr std::uint8_t kRead = 0;
constexpr std::uint8_t kWrite = 1;
constexpr std::uint8_t kReadWrite = 2;
}  // namespace access_code
constexpr std::uint8_t kSharingMask = 0x70;
constexpr std::uint8_t kDenyNone = 0x40;  // the last sharing mode DOS defines

namespace attribute {
constexpr std::uint16_t kReadOnly = 0x01;
constexpr std::uint16_t kVolumeLabel = 0x08;
constexpr std::uint16_t kDirectory = 0x10;
}  // namespace attribute

constexpr std::uint16_t kInvalidData = 0x0D;
// DOS's error code for a critical error is this plus the critical-error code.
constexpr std::uint16_t kFirstCriticalDosError = dos_error::kWriteProtected;

// INT 24h answers in AL.
constexpr std::uint8_t kAnswerRetry = 1;
constexpr std::uint8_t kAnswerFail = 3;

// Device information words as DOS gives them: a disk file on drive C, and the devices with
// bit 7 set.
constexpr std::uint16_t kDiskFileOnDriveC = 0x0002;
constexpr std::uint16_t kNulInformation = 0x8084;
constexpr std::uint16_t kConInformation = 0x80D3;
constexpr std::uint16_t kDeviceInformation = 0x80C0;
constexpr std::uint16_t kSettableBits = 0x00FF;

// DOS retries a sharing conflict for a while before it reports it: another run writing the same
// file has it only for the moment of its line.
constexpr std::chrono::milliseconds kSharingWait{3000};
constexpr std::chrono::milliseconds kSharingRetryEvery{10};

constexpr mode_t kNewFileMode = 0666;  // less the process's umask
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::size_t WriteStandardOutput(std::span<const std::uint8_t> bytes) {
  const WaitingWrite wrote = WriteWaiting(STDOUT_FILENO, bytes);
  if (wrote.error != 0) NoteFailureCause("standard output", wrote.error);
  return wrote.written;  // a short count: the device stopped taking bytes
}

std::size_t ReadStandardInput(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t count = WithStopSignalsLetThrough([&] { return ::read(STDIN_FILENO, buffer.data(), buffer.size()); });
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

struct HostDosFiles::OpenEntry {
  enum class Kind : std::uint8_t {
    kDiskFile,
    kHostDevice,  // a host device or pipe reached by its path: a character device to DOS
    kNul,
    kCon,
    kPrinter,
  };

  OpenEntry(Kind entryKind, std::uint8_t accessCode) : kind(entryKind), access(accessCode) {}
  ~OpenEntry() {
    if (fd >= 0) ::close(fd);
  }
  OpenEntry(const OpenEntry&) = delete;
  OpenEntry& operator=(const OpenEntry&) = delete;

  bool IsDevice() const { return kind != Kind::kDiskFile; }

  Kind kind;
  std::uint8_t access;
  int fd = -1;
  std::uint8_t printer = 0;
  bool raw = false;
  bool created = false;  // a new entry: its folder is made durable at the close too
  // A disk file's position as the handle's own reads, writes and seeks left it.
  off_t position = 0;
  // Emptied by the open and since then only written at its end: a cut where the handle stands
  // changes nothing.
  bool endsAtHandle = false;
  std::filesystem::path folder;
  std::string subject;  // the name as the user gave it, for the cause of a failure
};

struct HostDosFiles::NameMiss {
  // What a folder's status says of its entries: any entry made, removed or renamed changes it.
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Stamp& other) const {
      return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
             modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
             changed.tv_nsec == other.changed.tv_nsec;
    }
  };
  static std::optional<Stamp> StampOf(const std::filesystem::path& folder) {
    struct stat found {};
    if (::stat(folder.c_str(), &found) != 0) return std::nullopt;
    return Stamp{found.st_dev, found.st_ino, found.st_mtim, found.st_ctim};
  }

  std::string name;
  std::filesystem::path current;
  DosName resolved;
  Stamp folder;
};

struct HostDosFiles::Outcome {
  long value = -1;
  std::uint16_t error = 0;  // DOS error code; 0 = success
  int hostError = 0;        // errno of the failure
  bool ok() const { return error == 0; }
};

template <typename T>
DosResult<T> HostDosFiles::Refused(const std::string& subject, const Outcome& outcome) {
  NoteFailureCause(subject, outcome.hostError);
  return DosResult<T>::Failure(outcome.error);
}

HostDosFiles::HostDosFiles(platform::Interrupts& cpu, std::filesystem::path root)
    : cpu_(cpu), root_(std::move(root)), current_(root_), ownPrinters_(std::make_unique<HostPrinters>()) {
  devices_.consoleWrite = WriteStandardOutput;
  devices_.consoleRead = ReadStandardInput;
  devices_.print = [this](std::uint8_t printer, std::uint8_t character) {
    return ownPrinters_->PrintCharacter(printer, character);
  };
}

HostDosFiles::HostDosFiles(platform::Interrupts& cpu, std::filesystem::path root, CharacterDevices devices)
    : cpu_(cpu), root_(std::move(root)), current_(root_), devices_(std::move(devices)) {}

HostDosFiles::~HostDosFiles() = default;

std::size_t HostDosFiles::openHandles() const {
  return static_cast<std::size_t>(std::count_if(handles_.begin(), handles_.end(), [](const auto& e) { return e != nullptr; }));
}

HostDosFiles::OpenEntry* HostDosFiles::Find(std::uint16_t handle) {
  if (handle < kFirstHandle || handle >= kHandleLimit) return nullptr;
  return handles_[handle].get();
}

bool HostDosFiles::AskToRetry(std::uint8_t criticalCode) {
  platform::Registers registers;
  registers.di = criticalCode;
  registers.ax = kAnswerFail;  // with no handler installed the request fails
  cpu_.Call(platform::vectors::kCriticalError, registers);
  lastError_ = static_cast<std::uint16_t>(kFirstCriticalDosError + criticalCode);
  return (registers.ax & 0xFF) == kAnswerRetry;
}

HostDosFiles::Outcome HostDosFiles::Attempt(const std::function<long()>& call) {
  for (;;) {
    const long value = call();
    if (value >= 0) return {value, 0, 0};
    const int error = errno;
    if (error == EINTR) continue;
    const DosFailure failure = DosFailureOfErrno(error);
    if (failure.kind == DosFailure::Kind::kCritical) {
      if (AskToRetry(static_cast<std::uint8_t>(failure.code))) continue;
      return {-1, lastError_, error};
    }
    lastError_ = failure.code;
    return {-1, failure.code, error};
  }
}

DosResult<std::uint16_t> HostDosFiles::Keep(std::unique_ptr<OpenEntry> entry) {
  for (std::uint16_t handle = kFirstHandle; handle < kHandleLimit; ++handle) {
    if (!handles_[handle]) {
      handles_[handle] = std::move(entry);
      return handle;
    }
  }
  return Fail<std::uint16_t>(dos_error::kTooManyOpenFiles);
}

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
  const DosName resolved = Resolve(name);
  if (resolved.error != 0) {
    if (current_.empty() && name[0] != '\\' && name[0] != '/') {
      NoteFailureCause(Cp437ToUtf8(reinterpret_cast<const char*>(name)) + ": the folder the run started in cannot be found");
    } else if (resolved.error == dos_error::kPathNotFound) {
      NoteFailureCause(Cp437ToUtf8(reinterpret_cast<const char*>(name)), ENOENT);  // a folder on the way is missing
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
  const std::string subject = Cp437ToUtf8(reinterpret_cast<const char*>(name));
  // Without waiting, so that a pipe with no reader cannot hold the open for ever. Not emptied
  // yet: another run may be writing the file until this one holds it.
  const int openFlags = (flags & ~O_TRUNC) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const Outcome opened = Attempt([&] {
    return static_cast<long>(::open(resolved.hostPath.c_str(), openFlags, kNewFileMode));
  });
  if (!opened.ok()) return Refused<std::uint16_t>(subject, opened);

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

DosName HostDosFiles::Resolve(const std::uint8_t* name) {
  const std::unique_ptr<NameMiss> miss = std::move(recentMiss_);  // good for this call only
  std::string text(reinterpret_cast<const char*>(name));
  if (miss && miss->name == text && miss->current == current_ &&
      NameMiss::StampOf(miss->resolved.hostPath.parent_path()) == miss->folder) {
    return miss->resolved;
  }
  DosName resolved = ResolveDosName(root_, current_, name);
  if (resolved.error == 0 && resolved.device == DosDevice::kNone && !resolved.exists) {
    if (const auto folder = NameMiss::StampOf(resolved.hostPath.parent_path())) {
      recentMiss_ = std::make_unique<NameMiss>(NameMiss{std::move(text), current_, resolved, *folder});
    }
  }
  return resolved;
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

DosResult<std::uint16_t> HostDosFiles::Read(std::uint16_t handle, std::span<std::uint8_t> buffer) {
  OpenEntry* entry = Find(handle);
  if (entry == nullptr) return Fail<std::uint16_t>(dos_error::kInvalidHandle);
  if (entry->access == access_code::kWrite) return Fail<std::uint16_t>(dos_error::kAccessDenied);
  switch (entry->kind) {
    case OpenEntry::Kind::kNul:
    case OpenEntry::Kind::kPrinter:
      return 0;
    case OpenEntry::Kind::kCon:
      return static_cast<std::uint16_t>(devices_.consoleRead ? devices_.consoleRead(buffer) : 0);
    case OpenEntry::Kind::kDiskFile:
    case OpenEntry::Kind::kHostDevice:
      break;
  }
  const int fd = entry->fd;
  const Outcome read = Attempt([&] { return static_cast<long>(::read(fd, buffer.data(), buffer.size())); });
  if (!read.ok()) return DosResult<std::uint16_t>::Failure(read.error);
  entry->position += read.value;
  return static_cast<std::uint16_t>(read.value);
}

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
    const std::uint8_t result = devices_.print ? devices_.print(entry.printer, bytes[sent]) : status::kTimeOut;
    std::uint8_t critical = 0;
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
    if (entry->kind == OpenEntry::Kind::kHostDevice || entry->endsAtHandle) return 0;
    // DOS's write of no bytes: the file ends where the handle stands.
    const Outcome cut = Attempt([fd] {
      const off_t here = ::lseek(fd, 0, SEEK_CUR);
      return here < 0 ? -1L : static_cast<long>(::ftruncate(fd, here));
    });
    if (!cut.ok()) return DosResult<std::uint16_t>::Failure(cut.error);
    return 0;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const Outcome wrote = Attempt([&] {
      return static_cast<long>(::write(fd, bytes.data() + written, bytes.size() - written));
    });
    if (!wrote.ok()) {
      // A full disk is no failure to DOS: the count says what fitted.
      if (DosFailureOfErrno(wrote.hostError).kind == DosFailure::Kind::kFull) {
        NoteFailureCause(entry->subject, wrote.hostError);
        break;
      }
      return DosResult<std::uint16_t>::Failure(wrote.error);
    }
    written += static_cast<std::size_t>(wrote.value);
  }
  entry->position += static_cast<off_t>(written);
  return static_cast<std::uint16_t>(written);
}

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
  if (moved.value != entry->position) entry->endsAtHandle = false;
  entry->position = moved.value;
  return static_cast<std::uint32_t>(moved.value);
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
  if ((info & ~kSettableBits) != 0) return Fail<Done>(kInvalidData);
  entry->raw = (info & device_info::kRaw) != 0;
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

std::uint16_t HostDosFiles::GetExtendedError() { return lastError_; }

}  // namespace scanpipe::host
