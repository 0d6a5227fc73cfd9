#include "platform/host/files/replaced_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstddef>

namespace scanpipe::host {

int ReplaceFile(const std::string& path, std::string_view contents) {
  // In the same folder, so the rename stays on one file system; a leading dot keeps the
  // textfile collector, which reads *.prom, from taking it for a second file.
  const std::size_t slash = path.rfind('/');
  const std::string beside = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." +
                             path.substr(slash == std::string::npos ? 0 : slash + 1) + ".new";
  const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  int failure = 0;
  while (!contents.empty() && failure == 0) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) failure = written < 0 ? errno : ENOSPC;
    else contents.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure == 0 && ::rename(beside.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) ::unlink(beside.c_str());
  return failure;
}

}  // namespace scanpipe::host
