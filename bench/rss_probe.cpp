// scanpipe-rss-probe PROGRAM [ARGUMENTS...]: runs PROGRAM as its child and writes the child's
// peak resident set (ru_maxrss, KiB) to descriptor 3; exits with the child's status.
// Without PROGRAM it reports its own peak.
//
// A child keeps the peak of the process it was forked from across exec, so a large benchmark
// cannot measure a small program directly; this probe is linked statically and stays small.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kReport = 3;
constexpr int kExecFailed = 127;
constexpr int kSignalBase = 128;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    ::dprintf(kReport, "%ld\n", self.ru_maxrss);
    return 0;
  }
  const pid_t child = ::fork();
  if (child < 0) return kExecFailed;
  if (child == 0) {
    ::close(kReport);
    ::execv(argv[1], argv + 1);
    ::_exit(kExecFailed);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return kExecFailed;
  }
  ::dprintf(kReport, "%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kSignalBase + WTERMSIG(status);
}
