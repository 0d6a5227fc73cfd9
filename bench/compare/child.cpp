#include "bench/compare/child.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace bench {

namespace {

constexpr int kReportDescriptor = 3;
constexpr int kFirstSpareDescriptor = 10;
constexpr int kExecFailed = 127;

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& given) {
  std::map<std::string, std::string> merged;
  auto put = [&](const std::string& entry) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) return;
    merged[entry.substr(0, equals)] = entry.substr(equals + 1);
  };
  for (char** entry = environ; *entry != nullptr; ++entry) put(*entry);
  for (const std::string& entry : given) put(entry);
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: a descriptor moved out of the way of 0 to 3 before they are filled.
int Spare(int fd, int nothing) {
  return ::fcntl(fd < 0 ? nothing : fd, F_DUPFD, kFirstSpareDescriptor);
}

}  // namespace

pid_t StartChild(const ChildSetup& setup) {
  std::vector<std::string> arguments = setup.argv;
  std::vector<std::string> environment = MergedEnvironment(setup.environment);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    ::setsid();
    if (!setup.controllingTerminal.empty()) {
      // A session leader's first terminal opened without O_NOCTTY becomes its controlling one.
      const int terminal = ::open(setup.controllingTerminal.c_str(), O_RDWR);
      if (terminal >= 0) ::close(terminal);
    }
    const int input = Spare(setup.input, nothing);
    const int output = Spare(setup.output, nothing);
    const int errors = Spare(setup.errors, nothing);
    const int report = setup.report < 0 ? -1 : Spare(setup.report, nothing);
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(errors, STDERR_FILENO);
    if (report >= 0) ::dup2(report, kReportDescriptor);
    ::close_range(report >= 0 ? kReportDescriptor + 1 : kReportDescriptor, ~0U, 0);
    if (!setup.folder.empty() && ::chdir(setup.folder.c_str()) != 0) ::_exit(kExecFailed);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(kExecFailed);
  }
  ::close(nothing);
  return pid;
}

Finished WaitChild(pid_t pid) {
  Finished finished;
  while (::wait4(pid, &finished.status, 0, &finished.usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      std::exit(1);
    }
  }
  finished.at = Clock::now();
  return finished;
}

bool EndedWith(const Finished& finished, int code) {
  return WIFEXITED(finished.status) && WEXITSTATUS(finished.status) == code;
}

bool RunToEnd(const ChildSetup& setup) { return EndedWith(WaitChild(StartChild(setup)), 0); }

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool WaitUntilReading(pid_t pid, Clock::duration limit) {
  const std::string where = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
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
