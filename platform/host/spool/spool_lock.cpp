#include "platform/host/spool/spool_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

SpoolLock TakeSpoolLock(const std::string& folder) {
  SpoolLock lock;
  const std::string path = std::string(folder).append("/lock");
  SpoolDescriptor fd(RetryInterrupted([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600); }));
  if (!fd.valid()) {
    lock.errnoValue = errno;
    return lock;
  }
  if (RetryInterrupted([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    lock.errnoValue = errno;
    std::string text;
    if (ReadWholeFile(path, text)) lock.holder = static_cast<pid_t>(std::atol(text.c_str()));
    return lock;
  }
  // Only a help for the message of a refused run; the flock is the lock.
  const std::string pid = std::to_string(::getpid()).append("\n");
  if (::ftruncate(fd.get(), 0) == 0) (void)WriteAllAt(fd.get(), pid, 0);
  lock.fd = std::move(fd);
  return lock;
}

}  // namespace scanpipe::host
