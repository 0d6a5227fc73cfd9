/*
 * Turns a ChildSetup into a running program. The parent merges the environment, builds the pointer
 * arrays execve takes, forks and returns the pid without waiting for the exec. The child starts a
 * session, takes the terminal if one is given, moves its streams onto 0 to 3, closes the rest and
 * execs. A failure up to the fork throws in the caller; a later one shows only as the child's exit
 * status.
 */
#include "tests/host/support/child_process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string_view>
#include <system_error>

extern char** environ;

namespace scanpipe::testing {

namespace {

constexpr int kReportDescriptor = 3;
constexpr int kFirstSpareDescriptor = 10;
constexpr int kChildSetUpFailed = 127;

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The caller's variables go in first and the setup's after them, so a name in both takes the
// setup's value; the prefix filters only the caller's. Entries split at the first '=': "A=b=c" is
// A with value "b=c", and one without '=' is dropped.
std::vector<std::string> MergedEnvironment(const ChildSetup& setup) {
  std::map<std::string, std::string> merged;
  auto put = [&](std::string_view entry) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return;
    merged[std::string(entry.substr(0, equals))] = std::string(entry.substr(equals + 1));
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view own(*entry);
    if (setup.withoutPrefix.empty() || !own.starts_with(setup.withoutPrefix)) put(own);
  }
  for (const std::string& entry : setup.environment) put(entry);
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until the exec. The null ends the array for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: a descriptor moved out of the way of 0 to 3 before they are filled.
int Spare(int fd, int nothing) { return ::fcntl(fd < 0 ? nothing : fd, F_DUPFD, kFirstSpareDescriptor); }

}  // namespace

pid_t StartChild(const ChildSetup& setup) {
  std::vector<std::string> arguments = setup.argv;
  std::vector<std::string> environment = MergedEnvironment(setup);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0) Fail("open /dev/null");
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Kept because close may overwrite errno, which Fail reads.
    const int error = errno;
    ::close(nothing);
    errno = error;
    Fail("fork");
  }
  if (pid == 0) {
    // A session of its own; with a terminal given, that terminal is its /dev/tty.
    if (::setsid() < 0) ::_exit(kChildSetUpFailed);
    // Only a session leader without a terminal may take one, hence after setsid.
    if (setup.controllingTerminal >= 0 && ::ioctl(setup.controllingTerminal, TIOCSCTTY, 0) != 0) {
      ::_exit(kChildSetUpFailed);
    }
    // Every stream is copied to 10 or above before any dup2: were output given as descriptor 0,
    // putting input on 0 first would destroy it.
    const int input = Spare(setup.input, nothing);
    const int output = Spare(setup.output, nothing);
    const int errors = Spare(setup.errors, nothing);
    const int report = setup.report < 0 ? -1 : Spare(setup.report, nothing);
    if (input < 0 || output < 0 || errors < 0 || (setup.report >= 0 && report < 0)) ::_exit(kChildSetUpFailed);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0 ||
        (report >= 0 && ::dup2(report, kReportDescriptor) < 0)) {
      ::_exit(kChildSetUpFailed);
    }
    ::close_range(report >= 0 ? kReportDescriptor + 1 : kReportDescriptor, ~0U, 0);
    if (!setup.folder.empty() && ::chdir(setup.folder.c_str()) != 0) ::_exit(kChildSetUpFailed);
    for (const int fd : setup.closed) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(kChildSetUpFailed);
  }
  ::close(nothing);
  return pid;
}

}  // namespace scanpipe::testing
