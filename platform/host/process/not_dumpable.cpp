#include "platform/host/process/not_dumpable.h"

#include <sys/prctl.h>

namespace scanpipe::host {

// It cannot fail for the calling process with these arguments.
void MakeNotDumpable() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace scanpipe::host
