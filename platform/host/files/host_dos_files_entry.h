#pragma once
// What the parts of the host's DOS file layer share: an open handle's entry, the outcome of a
// system call as DOS sees it, the name a recent open did not find, and the access codes.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dos.h"
#include "platform/host/files/dos_names.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace access_code {
inline constexpr std::uint8_t kMask = 0x07;
inline constexpr std::uint8_t kRead = 0;
inline constexpr std::uint8_t kWrite = 1;
inline constexpr std::uint8_t kReadWrite = 2;
}  // namespace access_code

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
platform::DosResult<T> HostDosFiles::Refused(const std::string& subject, const Outcome& outcome) {
  NoteFailureCause(subject, outcome.hostError);
  return platform::DosResult<T>::Failure(outcome.error);
}

}  // namespace scanpipe::host
