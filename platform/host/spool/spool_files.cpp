#include "platform/host/spool/spool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

SpoolDescriptor::~SpoolDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

SpoolDescriptor& SpoolDescriptor::operator=(SpoolDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int MakeFolders(const std::string& folder, mode_t mode) {
  if (folder.empty()) return ENOENT;
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), mode) == 0) {
      // A folder made is durable only once its parent is: without it a power cut can take the
      // spool's folder away with every field synced into it.
      const std::size_t parentEnd = part.find_last_of('/');
      const std::string parent = parentEnd == std::string::npos ? "." : parentEnd == 0 ? "/" : part.substr(0, parentEnd);
      if (const int failed = SyncFolder(parent)) return failed;
    } else if (errno != EEXIST) {
      return errno;
    }
    if (slash == std::string::npos) break;
  }
  struct stat about {};
  if (::stat(folder.c_str(), &about) != 0) return errno;
  return S_ISDIR(about.st_mode) ? 0 : ENOTDIR;
}

int SyncFolder(const std::string& folder) {
  const SpoolDescriptor fd(
      RetryInterrupted([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.valid()) return errno;
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno;  // EINVAL: a file system that syncs nothing
  return 0;
}

int WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = RetryInterrupted([&] { return ::pwrite(fd, bytes.data(), bytes.size(), offset); });
    if (written < 0) return errno;
    // A write of nothing without an error would repeat for ever, so it counts as a full disk.
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return 0;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  const SpoolDescriptor fd(RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd.valid()) return false;
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = RetryInterrupted([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ReadFileFrom(const std::string& path, std::uint64_t offset, std::uint64_t end, std::string& bytes) {
  const SpoolDescriptor fd(RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd.valid()) return false;
  bytes.clear();
  char buffer[65536];
  while (offset < end) {
    const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, end - offset));
    const ssize_t got = RetryInterrupted([&] { return ::pread(fd.get(), buffer, most, static_cast<off_t>(offset)); });
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

int ReplaceFileDurably(const std::string& folder, const std::string& name, std::string_view bytes) {
  const std::string path = std::string(folder).append("/").append(name);
  const std::string beside = std::string(path).append(".new");
  {
    // Made new: whatever stood at its name (a crash's leftover) is not written through.
    if (::unlink(beside.c_str()) != 0 && errno != ENOENT) return errno;
    const SpoolDescriptor fd(RetryInterrupted(
        [&] { return ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    if (!fd.valid()) return errno;
    if (const int failed = WriteAllAt(fd.get(), bytes, 0)) return failed;
    if (::fsync(fd.get()) != 0) return errno;
  }
  if (::rename(beside.c_str(), path.c_str()) != 0) return errno;
  return SyncFolder(folder);
}

}  // namespace scanpipe::host
