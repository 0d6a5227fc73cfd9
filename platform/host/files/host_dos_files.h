#pragma once
// DOS file requests on the host file system: names resolved from a root folder (the current
// directory for the program), DOS device names in every folder, errno as DOS error codes and
// critical errors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/dos.h"
#include "platform/host/files/dos_names.h"
#include "platform/interrupts.h"

namespace scanpipe::host {

class HostPrinters;

// A disk file on the host: its absolute path and its size now.
struct DiskFilePlace {
  std::string path;
  std::uint64_t size = 0;
};

// Where the character devices CON and PRN/LPT1 to LPT3 lead.
struct CharacterDevices {
  // CON: writes all it can and gives the count; reads what there is (0 at the end).
  std::function<std::size_t(std::span<const std::uint8_t>)> consoleWrite;
  std::function<std::size_t(std::span<std::uint8_t>)> consoleRead;
  // One character to printer 0 to 2; gives the INT 17h status byte.
  std::function<std::uint8_t(std::uint8_t printer, std::uint8_t character)> print;
};

class HostDosFiles {
 public:
  // CON is the process's standard input and output; the printers are SCANPIPE_LPT1 to 3.
  HostDosFiles(platform::Interrupts& cpu, std::filesystem::path root);
  HostDosFiles(platform::Interrupts& cpu, std::filesystem::path root, CharacterDevices devices);
  ~HostDosFiles();
  HostDosFiles(const HostDosFiles&) = delete;
  HostDosFiles& operator=(const HostDosFiles&) = delete;

  platform::DosResult<std::uint16_t> Open(const std::uint8_t* name, std::uint8_t mode);
  platform::DosResult<std::uint16_t> Create(const std::uint8_t* name, std::uint16_t attribute);
  platform::DosResult<platform::Done> Close(std::uint16_t handle);
  platform::DosResult<std::uint16_t> Read(std::uint16_t handle, std::span<std::uint8_t> buffer);
  platform::DosResult<std::uint16_t> Write(std::uint16_t handle, std::span<const std::uint8_t> bytes);
  platform::DosResult<std::uint32_t> Seek(std::uint16_t handle, std::uint8_t from, std::int32_t offset);
  platform::DosResult<std::uint16_t> GetDeviceInformation(std::uint16_t handle);
  platform::DosResult<platform::Done> SetDeviceInformation(std::uint16_t handle, std::uint16_t info);
  // A disk file's bytes and, for a file this run made, its folder's entry reach the disk.
  platform::DosResult<platform::Done> CommitFile(std::uint16_t handle);
  std::uint16_t GetExtendedError();
  // O_APPEND on a disk file's descriptor; and whether its link count is above 0.
  platform::DosResult<platform::Done> WriteAtEndAlways(std::uint16_t handle);
  platform::DosResult<bool> FileStillNamed(std::uint16_t handle);
  // A disk file's host path and size; none for a device or a file no longer named.
  std::optional<DiskFilePlace> PlaceOf(std::uint16_t handle);

  // The folder relative names start from; `root` until set. A leading `\` or `/` starts from
  // the root, and `..` climbs no higher than it.
  void SetCurrentFolder(std::filesystem::path folder) { current_ = std::move(folder); }

  // The one name a run was given as Linux names it (the device form's destination): the DOS name
  // the program passes for it opens `hostPath`, case and all, by no DOS naming rule; a relative
  // `hostPath` starts from the current folder.
  void NameAsTyped(std::string dosName, std::filesystem::path hostPath);

  // Handles open now; DOS gives 5 upwards, after the five standard ones.
  std::size_t openHandles() const;

  static constexpr std::uint16_t kFirstHandle = 5;
  static constexpr std::uint16_t kHandleLimit = 20;  // as DOS's FILES=20

 private:
  struct OpenEntry;
  struct Outcome;
  struct NameMiss;

  OpenEntry* Find(std::uint16_t handle);
  // The name's lookup; a name that found no entry is kept for the next open, which finds it so
  // again while the folder is unchanged (the run time creates a file its open did not find).
  DosName Resolve(const std::uint8_t* name);
  // The lookup of the name given as typed; nothing for any other name.
  std::optional<DosName> ResolveTyped(const std::uint8_t* name) const;
  // The name as failure causes print it: as typed, or the DOS name in UTF-8.
  std::string SubjectOf(const std::uint8_t* name) const;
  platform::DosResult<std::uint16_t> OpenName(const std::uint8_t* name, int flags, bool create, std::uint16_t attribute);
  platform::DosResult<std::uint16_t> Keep(std::unique_ptr<OpenEntry> entry);
  // The name's last entry opened as `resolved` found it, `resolved` looked up again while the
  // entry changes under the open; a link is followed only as MayFollowLink allows, a new entry
  // is created only where none stands.
  Outcome OpenFinalEntry(const std::uint8_t* name, const std::string& subject, DosName& resolved, int flags,
                         bool create);
  // Runs a POSIX call until it answers: again after EINTR, and again while the critical-error
  // handler asks for a retry.
  Outcome Attempt(const std::function<long()>& call);
  // An exclusive flock for as long as the file is open, as DOS's sharing keeps a second writer
  // out; a holder that keeps it past a few seconds is a sharing violation.
  Outcome LockForThisRun(int fd);
  // fsync, and of the folder a new name went into; a failure is the device's write fault.
  Outcome MakeDurable(int fd);
  Outcome MakeFolderDurable(const std::filesystem::path& folder);
  // The failure of a request on `subject`, its cause noted for the diagnostic line.
  template <typename T>
  platform::DosResult<T> Refused(const std::string& subject, const Outcome& outcome);
  // INT 24h with the code; true when the handler asks for the request to be tried again.
  bool AskToRetry(std::uint8_t criticalCode);
  std::uint16_t WriteToDevice(OpenEntry& entry, std::span<const std::uint8_t> bytes, bool& failed);
  template <typename T>
  platform::DosResult<T> Fail(std::uint16_t code) {
    lastError_ = code;
    return platform::DosResult<T>::Failure(code);
  }

  platform::Interrupts& cpu_;
  std::filesystem::path root_;
  std::filesystem::path current_;
  std::unique_ptr<HostPrinters> ownPrinters_;
  CharacterDevices devices_;
  std::array<std::unique_ptr<OpenEntry>, kHandleLimit> handles_;
  std::uint16_t lastError_ = 0;
  std::unique_ptr<NameMiss> recentMiss_;  // the last open's name when it found no entry
  struct TypedName {
    std::string dosName;
    std::filesystem::path hostPath;
  };
  std::optional<TypedName> typedName_;
};

}  // namespace scanpipe::host
