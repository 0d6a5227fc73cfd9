#pragma once
// Whether the live process a UUCP lock file names can be the one that wrote it. PIDs are reused:
// a lock left by a program that died, naming a PID that some unrelated process took since, must
// not keep the device from its next user.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

namespace scanpipe::host {

// False when the lock file (`lockFile`, as fstat gave it) is older than the process `pid`: a
// process writes its lock after it starts, so that one is stale. A process that has `device`
// open holds it whatever the times say (the clock may have been set forward since the lock was
// written). True when the start cannot be read.
bool MayHaveWrittenLock(pid_t pid, const struct stat& lockFile, const std::filesystem::path& device);

}  // namespace scanpipe::host
