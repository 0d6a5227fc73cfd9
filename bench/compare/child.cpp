/*
 * Waits for child processes, notes when they ended and what they used, and converts the times to
 * milliseconds. RunToEnd chains StartChild, WaitChild and EndedWith, while WaitUntilReading polls
 * /proc so that a caller can start its clock once the child waits for input.
 */
#include "bench/compare/child.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

Finished WaitChild(pid_t pid) {
  Finished finished;
  while (::wait4(pid, &finished.status, 0, &finished.usage) < 0) {
    // A signal that interrupts the wait only restarts it; another failure ends the whole bench.
    if (errno != EINTR) {
      std::perror("wait4");
      std::exit(1);
    }
  }
  finished.at = Clock::now();
  return finished;
}

bool EndedWith(const Finished& finished, int code) {
  // A child killed by a signal has no exit code, so WIFEXITED must be tested first.
  return WIFEXITED(finished.status) && WEXITSTATUS(finished.status) == code;
}

bool RunToEnd(const ChildSetup& setup) { return EndedWith(WaitChild(StartChild(setup)), 0); }

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry in PATH, as in "/usr/bin::/bin", means the current folder.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool WaitUntilReading(pid_t pid, Clock::duration limit) {
  const std::string where = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // Opened afresh on each turn for a new snapshot. While the child is running the file holds a
    // word instead of a number, so the read fails and the loop tries again.
    std::ifstream file(where);
    long number = -1;
    std::string firstArgument;
    // A read of standard input, or a wait on several descriptors; the loader's reads of its
    // libraries are of other descriptors and never block.
    if (file >> number >> firstArgument) {
      if ((number == SYS_read && firstArgument == "0x0") || number == SYS_poll ||
          number == SYS_select || number == SYS_pselect6 || number == SYS_ppoll ||
          number == SYS_epoll_wait) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double CpuMilliseconds(const rusage& usage) {
  auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace bench
