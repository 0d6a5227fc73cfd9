/*
 * Decides from the owners of a symbolic link and its folder whether the link may be followed.
 */
#include "platform/host/files/link_owners.h"

#include <unistd.h>

#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

bool MayFollowLink(const struct stat& link, const struct stat& folder) {
  return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

bool IsForeignLink(const std::filesystem::path& path) {
  struct stat entry {};
  // lstat describes the link itself, where stat would describe its target.
  if (RetryInterrupted([&] { return ::lstat(path.c_str(), &entry); }) != 0 || !S_ISLNK(entry.st_mode)) return false;
  struct stat folder {};
  const std::filesystem::path parent = path.parent_path();
  // With the folder's owner unknown, the link counts as foreign.
  if (RetryInterrupted([&] { return ::stat(parent.c_str(), &folder); }) != 0) return true;
  return !MayFollowLink(entry, folder);
}

}  // namespace scanpipe::host
