#include "tests/host/support/busy_cores.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scanpipe::testing {

BusyCores::BusyCores() {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (long core = 0; core < cores; ++core) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Gone with the test even if it dies before the destructor runs.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile unsigned long spins = 0;
      for (;;) spins = spins + 1;
    }
    if (child > 0) spinners_.push_back(child);
  }
}

BusyCores::~BusyCores() {
  for (const pid_t child : spinners_) ::kill(child, SIGKILL);
  for (const pid_t child : spinners_) ::waitpid(child, nullptr, 0);
}

}  // namespace scanpipe::testing
