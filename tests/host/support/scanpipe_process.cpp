#include "tests/host/support/scanpipe_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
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

// A pipe as `state` asks: the test's end is returned, the run's end in `runEnd`; a full one
// holds what the filler put in first.
int OpenPipe(PipeState state, int& runEnd, std::string& filled) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) Fail("pipe2");
  runEnd = ends[1];
  if (state == PipeState::kFullNonBlocking || state == PipeState::kFullBlocking) {
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);  // the smallest, so a short field overfills it
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    const std::string filler(4096, kFillerByte);
    for (;;) {
      const ssize_t put = ::write(ends[1], filler.data(), filler.size());
      if (put <= 0) break;
      filled.append(filler.data(), static_cast<std::size_t>(put));
    }
    if (state == PipeState::kFullBlocking) ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
  }
  return ends[0];
}

void ReadPipe(int fd, std::string& into, bool toEnd) {
  if (fd < 0) return;
  char buffer[4096];
  for (;;) {
    if (toEnd) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) return;
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;  // drained for now (EAGAIN) or at its end
  }
}

int ShellStatus(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// The UUCP lock files a run killed with SIGKILL could not remove, so that the machine's
// /run/lock is left as the tests found it.
void RemoveLocksOf(pid_t pid) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/run/lock", ignored)) {
    if (!entry.path().filename().string().starts_with("LCK..")) continue;
    std::ifstream in(entry.path());
    long holder = 0;
    if (in >> holder && holder == pid) std::filesystem::remove(entry.path(), ignored);
  }
}

}  // namespace

ScanpipeProcess::ScanpipeProcess(const ScanpipeRun& run) {
  std::vector<std::string> arguments = run.wrapper;
  arguments.push_back(SCANPIPE_BINARY);
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  std::vector<std::string> environment = ChildEnvironment(run.environment);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  const std::string folder = run.workingDirectory.string();

  if (run.cookedTerminal) terminal_.TranslateNewLines();
  const bool controlling = run.controllingTerminal;

  // Everything the child needs is opened here; between fork and exec it only rearranges them.
  int output = terminal_.slave();
  int pipeEnd = -1;
  if (run.standardOutput == StandardOutput::kFile) {
    output = ::open(run.standardOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) Fail("open standard output file");
  } else if (run.standardOutput == StandardOutput::kPipe) {
    pipe_ = OpenPipe(run.pipeState, pipeEnd, piped_);
    output = pipeEnd;
  }
  int errorOutput = terminal_.slave();
  int errorPipeEnd = -1;
  if (!run.standardErrorFile.empty()) {
    errorOutput = ::open(run.standardErrorFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (errorOutput < 0) Fail("open standard error file");
  } else if (run.standardErrorPipe) {
    errorPipe_ = OpenPipe(run.pipeState, errorPipeEnd, errorPiped_);
    errorOutput = errorPipeEnd;
  }
  const std::vector<int> closed = run.closedDescriptors;

  pid_ = ::fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    const int tty = terminal_.slave();
    // A session of its own, with the new terminal as its controlling terminal: /dev/tty is it.
    if (::setsid() < 0 || (controlling && ::ioctl(tty, TIOCSCTTY, 0) != 0)) ::_exit(kChildSetUpFailed);
    if (::dup2(tty, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(errorOutput, STDERR_FILENO) < 0) {
      ::_exit(kChildSetUpFailed);
    }
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(kChildSetUpFailed);
    for (const int fd : closed) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(kChildSetUpFailed);
  }
  // The run holds the terminal now; without the test's copy the master sees the run's end.
  terminal_.CloseSlave();
  if (run.standardOutput == StandardOutput::kFile) ::close(output);
  if (!run.standardErrorFile.empty()) ::close(errorOutput);
  for (int* end : {&pipeEnd, &errorPipeEnd}) {
    if (*end >= 0) ::close(*end);
  }
  for (int* end : {&pipe_, &errorPipe_}) {
    if (*end < 0) continue;
    if (run.pipeState == PipeState::kReaderClosed) {
      ::close(*end);
      *end = -1;
    } else {
      ::fcntl(*end, F_SETFL, ::fcntl(*end, F_GETFL) | O_NONBLOCK);
    }
  }
}

ScanpipeProcess::~ScanpipeProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    RemoveLocksOf(pid_);
  }
  if (pipe_ >= 0) ::close(pipe_);
  if (errorPipe_ >= 0) ::close(errorPipe_);
}

void ScanpipeProcess::ReadPipes(bool toEnd) {
  ReadPipe(pipe_, piped_, toEnd);
  ReadPipe(errorPipe_, errorPiped_, toEnd);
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
    ReadPipes(false);
    // Reading the terminal meanwhile keeps a run that writes a lot from blocking on it.
    terminal_.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(10));
  }
  terminal_.ReadToEnd(kPromptly);
  ReadPipes(true);
  return status_;
}

bool ScanpipeProcess::HasExited() {
  if (status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = ShellStatus(status);
  return true;
}

std::string ScanpipeProcess::Screen(std::chrono::milliseconds bound) {
  WaitForExit(bound);
  return terminal_.received();
}

void ScanpipeProcess::Signal(int signal) { ::kill(pid_, signal); }

}  // namespace scanpipe::testing
