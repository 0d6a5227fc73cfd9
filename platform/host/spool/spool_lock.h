#pragma once
// One run per spool: an exclusive flock on the folder's lock file, held as long as the spool is
// open and let go by the kernel however the run ends (SIGKILL too). The holder writes its PID
// into the file, so that a refused run can say which one holds it.

#include <sys/types.h>

#include <string>

#include "platform/host/spool/spool_files.h"

namespace scanpipe::host {

struct SpoolLock {
  SpoolDescriptor fd;   // valid when taken
  int errnoValue = 0;   // EWOULDBLOCK when another run holds the spool
  pid_t holder = 0;     // that run, when it could be read
};

SpoolLock TakeSpoolLock(const std::string& folder);

}  // namespace scanpipe::host
