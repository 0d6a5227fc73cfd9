#include "platform/host/spool/spool_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/spool/segment_name.h"

namespace scanpipe::host {

namespace {

// What is wrong with one file of the spool (or the folder itself), or nothing.
std::string Wrong(const struct stat& status, const std::string& what) {
  if (status.st_uid != ::geteuid()) {
    return std::string(what).append(" is owned by user ").append(std::to_string(status.st_uid)).append(", not this run's");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string(what).append(" may be written by other users");
  return {};
}

}  // namespace

std::string ForeignSpoolCause(const std::string& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return std::strerror(ENOTDIR);
  if (std::string wrong = Wrong(status, "the folder"); !wrong.empty()) return wrong;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return std::strerror(errno);
  std::string cause;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string what = std::string("its entry ").append(name);
    if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      cause = what + ": " + std::strerror(errno);
    } else if (S_ISLNK(status.st_mode)) {
      cause = what + " is a symbolic link";
    } else if (!S_ISREG(status.st_mode)) {
      cause = what + " is not a regular file";
    } else if (SegmentNamePastLastSeq(name)) {
      cause = what + " names a seq past the last one (18446744073709551615)";
    } else {
      cause = Wrong(status, what);
    }
    if (!cause.empty()) break;
  }
  ::closedir(listing);
  return cause;
}

}  // namespace scanpipe::host
