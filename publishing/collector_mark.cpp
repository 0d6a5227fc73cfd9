#include "publishing/collector_mark.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::publishing {

namespace {

std::string MarkPath(const std::string& spoolFolder) { return spoolFolder + "/end-to-end"; }

bool SyncFolder(const std::string& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = host::RetryInterrupted([&] { return ::fsync(descriptor); }) == 0;
  ::close(descriptor);
  return synced;
}

}  // namespace

bool SpoolSawCollector(const std::string& spoolFolder) {
  struct stat status {};
  return ::lstat(MarkPath(spoolFolder).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool RecordSpoolSawCollector(const std::string& spoolFolder, std::string& cause) {
  const std::string path = MarkPath(spoolFolder);
  const int descriptor =
      host::RetryInterrupted([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (descriptor < 0 && errno == EEXIST && SpoolSawCollector(spoolFolder)) return true;
  if (descriptor < 0) {
    cause = path + ": " + std::strerror(errno);
    return false;
  }
  const bool synced = host::RetryInterrupted([&] { return ::fsync(descriptor); }) == 0;
  ::close(descriptor);
  if (!synced || !SyncFolder(spoolFolder)) {
    cause = path + ": cannot make it durable: " + std::strerror(errno);
    return false;
  }
  return true;
}

void ForgetSpoolSawCollector(const std::string& spoolFolder) {
  if (::unlink(MarkPath(spoolFolder).c_str()) == 0) SyncFolder(spoolFolder);
}

}  // namespace scanpipe::publishing
