// A name's last entry opened as its lookup found it: a plain entry without following a link put
// in its place since, a link only when its owner may lead this run elsewhere, and a new entry only
// where nothing stands yet. An entry made, removed or replaced since the lookup is looked up again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/files/dos_names.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/files/host_dos_files_entry.h"
#include "platform/host/files/link_owners.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

namespace dos_error = platform::dos_error;

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the process's umask
// Lookups before a name that changes under every one is given up.
constexpr int kLookups = 8;

bool SameLink(const std::filesystem::path& path, const struct stat& looked) {
  struct stat now {};
  return RetryInterrupted([&] { return ::lstat(path.c_str(), &now); }) == 0 && S_ISLNK(now.st_mode) && now.st_dev == looked.st_dev &&
         now.st_ino == looked.st_ino && now.st_uid == looked.st_uid;
}

}  // namespace

HostDosFiles::Outcome HostDosFiles::OpenFinalEntry(const std::uint8_t* name, const std::string& subject,
                                                   DosName& resolved, int flags, bool create) {
  for (int look = 0; look < kLookups; ++look) {
    if (look > 0) {
      std::optional<DosName> typed = ResolveTyped(name);
      resolved = typed ? *typed : ResolveDosName(root_, current_, name);
      if (resolved.error != 0 || resolved.device != DosDevice::kNone) {
        lastError_ = resolved.error != 0 ? resolved.error : dos_error::kAccessDenied;
        return {-1, lastError_, ENOENT};
      }
    }
    if (!resolved.exists && !create) {
      lastError_ = dos_error::kFileNotFound;
      return {-1, lastError_, ENOENT};
    }
    const char* path = resolved.hostPath.c_str();
    struct stat entry {};
    const int looked = RetryInterrupted([&] { return ::lstat(path, &entry); }) == 0 ? 0 : errno;
    if ((looked == 0 && !resolved.exists) || (looked == ENOENT && resolved.exists)) continue;
    const bool link = looked == 0 && S_ISLNK(entry.st_mode);
    int how = flags;
    if (link) {
      struct stat folder {};
      const std::filesystem::path parent = resolved.hostPath.parent_path();
      if (RetryInterrupted([&] { return ::stat(parent.c_str(), &folder); }) != 0 || !MayFollowLink(entry, folder)) {
        NoteFailureCause(subject + " is a link made by neither this user nor the folder's owner; not followed");
        lastError_ = dos_error::kAccessDenied;
        return {-1, lastError_, 0};
      }
      if (create) how |= O_CREAT;  // a link of one's own may lead to a file yet to be made
    } else if (looked == ENOENT) {
      how |= O_CREAT | O_EXCL;
    } else {
      how |= O_NOFOLLOW;
    }
    const Outcome opened = Attempt([&] { return static_cast<long>(::open(path, how, kNewFileMode)); });
    if (!opened.ok()) {
      const bool changed = (opened.hostError == EEXIST && looked == ENOENT) || (opened.hostError == ELOOP && !link) ||
                           (opened.hostError == ENOENT && looked == 0 && !link);
      if (changed) continue;
      return opened;
    }
    if (link && !SameLink(resolved.hostPath, entry)) {
      ::close(static_cast<int>(opened.value));
      continue;
    }
    return opened;
  }
  NoteFailureCause(subject + " changed under every lookup; not opened");
  lastError_ = dos_error::kAccessDenied;
  return {-1, lastError_, 0};
}

}  // namespace scanpipe::host
