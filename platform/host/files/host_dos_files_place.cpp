// Where a disk file's handle stands on the host, for what must later find its bytes again.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/host/files/host_dos_files.h"
#include "platform/host/files/host_dos_files_entry.h"

namespace scanpipe::host {

std::optional<DiskFilePlace> HostDosFiles::PlaceOf(std::uint16_t handle) {
  OpenEntry* entry = Find(handle);
  if (entry == nullptr || entry->kind != OpenEntry::Kind::kDiskFile || entry->fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(entry->fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink == 0) return std::nullopt;
  // The kernel's name for the descriptor: absolute, links resolved, whatever the DOS name was.
  char path[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(entry->fd);
  const ssize_t length = ::readlink(link.c_str(), path, PATH_MAX);
  if (length <= 0 || path[0] != '/') return std::nullopt;
  return DiskFilePlace{std::string(path, static_cast<std::size_t>(length)), static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace scanpipe::host
