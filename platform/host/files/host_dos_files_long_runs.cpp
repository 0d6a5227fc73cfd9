// For a file kept open for long while other programs tend it: writes that follow whatever the
// file's end is now, and whether its name is still there.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/host/files/host_dos_files.h"
#include "platform/host/files/host_dos_files_entry.h"

namespace scanpipe::host {

using platform::Done;
using platform::DosResult;
namespace dos_error = platform::dos_error;

DosResult<Done> HostDosFiles::WriteAtEndAlways(std::uint16_t handle) {
  OpenEntry* entry = Find(handle);
  if (entry == nullptr) return Fail<Done>(dos_error::kInvalidHandle);
  if (entry->kind != OpenEntry::Kind::kDiskFile) return Done{};
  const int fd = entry->fd;
  const Outcome set = Attempt([fd] {
    const int status = ::fcntl(fd, F_GETFL);
    return status < 0 ? -1L : static_cast<long>(::fcntl(fd, F_SETFL, status | O_APPEND));
  });
  if (!set.ok()) return Refused<Done>(entry->subject, set);
  // The handle's own cut of the file no longer decides where it ends.
  entry->endsAtHandle = false;
  return Done{};
}

DosResult<bool> HostDosFiles::FileStillNamed(std::uint16_t handle) {
  OpenEntry* entry = Find(handle);
  if (entry == nullptr) return Fail<bool>(dos_error::kInvalidHandle);
  if (entry->kind != OpenEntry::Kind::kDiskFile) return true;
  const int fd = entry->fd;
  struct stat status {};
  const Outcome examined = Attempt([&] { return static_cast<long>(::fstat(fd, &status)); });
  if (!examined.ok()) return Refused<bool>(entry->subject, examined);
  return status.st_nlink > 0;
}

}  // namespace scanpipe::host
