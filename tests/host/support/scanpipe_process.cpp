#include "tests/host/support/scanpipe_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace scanpipe::testing {

namespace {

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

constexpr std::string_view kVariablePrefix = "SCANPIPE_";
constexpr const char* kNoDevice = "/nonexistent/scanpipe-test/no-device";
constexpr int kChildSetUpFailed = 127;

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& given) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || text.starts_with(kVariablePrefix)) continue;
    merged[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (int port = 1; port <= 4; ++port) merged["SCANPIPE_COM" + std::to_string(port)] = kNoDevice;
  for (const auto& [name, value] : given) merged[name] = value;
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

int ShellStatus(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

ScanpipeProcess::ScanpipeProcess(const ScanpipeRun& run) {
  std::vector<std::string> arguments{SCANPIPE_BINARY};
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  std::vector<std::string> environment = ChildEnvironment(run.environment);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  const std::string folder = run.workingDirectory.string();

  if (run.cookedTerminal) terminal_.TranslateNewLines();
  const bool controlling = run.controllingTerminal;

  // Everything the child needs is opened here; between fork and exec it only rearranges them.
  int output = terminal_.slave();
  int pipeEnds[2] = {-1, -1};
  if (run.standardOutput == StandardOutput::kFile) {
    output = ::open(run.standardOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) Fail("open standard output file");
  } else if (run.standardOutput == StandardOutput::kPipe) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) Fail("pipe2");
    output = pipeEnds[1];
    pipe_ = pipeEnds[0];
  }

  pid_ = ::fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    const int tty = terminal_.slave();
    // A session of its own, with the new terminal as its controlling terminal: /dev/tty is it.
    if (::setsid() < 0 || (controlling && ::ioctl(tty, TIOCSCTTY, 0) != 0)) ::_exit(kChildSetUpFailed);
    if (::dup2(tty, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(tty, STDERR_FILENO) < 0) {
      ::_exit(kChildSetUpFailed);
    }
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(kChildSetUpFailed);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(kChildSetUpFailed);
  }
  // The run holds the terminal now; without the test's copy the master sees the run's end.
  terminal_.CloseSlave();
  if (run.standardOutput == StandardOutput::kFile) ::close(output);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  if (pipe_ >= 0) ::fcntl(pipe_, F_SETFL, ::fcntl(pipe_, F_GETFL) | O_NONBLOCK);
}

ScanpipeProcess::~ScanpipeProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (pipe_ >= 0) ::close(pipe_);
}

void ScanpipeProcess::ReadPipe(bool toEnd) {
  if (pipe_ < 0) return;
  char buffer[4096];
  for (;;) {
    if (toEnd) {
      pollfd ready{pipe_, POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) return;
    }
    const ssize_t got = ::read(pipe_, buffer, sizeof buffer);
    if (got > 0) {
      piped_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;  // drained for now (EAGAIN) or at its end
  }
}

std::optional<int> ScanpipeProcess::WaitForExit(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!status_) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      status_ = ShellStatus(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    ReadPipe(false);
    // Reading the terminal meanwhile keeps a run that writes a lot from blocking on it.
    terminal_.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(10));
  }
  terminal_.ReadToEnd(kPromptly);
  ReadPipe(true);
  return status_;
}

std::string ScanpipeProcess::Screen(std::chrono::milliseconds bound) {
  WaitForExit(bound);
  return terminal_.received();
}

void ScanpipeProcess::Signal(int signal) { ::kill(pid_, signal); }

}  // namespace scanpipe::testing
