#include "tests/host/support/scanpipe_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "tests/host/support/child_process.h"

namespace scanpipe::testing {

namespace {

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

constexpr const char* kVariablePrefix = "SCANPIPE_";
constexpr const char* kNoDevice = "/nonexistent/scanpipe-test/no-device";

// The test's own SCANPIPE_ variables are not passed on; a port not given names no device.
std::vector<std::string> RunEnvironment(const std::map<std::string, std::string>& given) {
  std::vector<std::string> entries;
  for (int port = 1; port <= 4; ++port) entries.push_back("SCANPIPE_COM" + std::to_string(port) + "=" + kNoDevice);
  for (const auto& [name, value] : given) entries.push_back(name + "=" + value);
  return entries;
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
  ChildSetup setup;
  setup.argv = run.wrapper;
  setup.argv.push_back(SCANPIPE_BINARY);
  setup.argv.insert(setup.argv.end(), run.arguments.begin(), run.arguments.end());
  setup.environment = RunEnvironment(run.environment);
  setup.withoutPrefix = kVariablePrefix;
  setup.folder = run.workingDirectory.string();
  setup.closed = run.closedDescriptors;

  if (run.cookedTerminal) terminal_.TranslateNewLines();
  setup.input = terminal_.slave();
  if (run.controllingTerminal) setup.controllingTerminal = terminal_.slave();

  // Everything the child needs is opened here; between fork and exec it only rearranges them.
  setup.output = terminal_.slave();
  int pipeEnd = -1;
  if (run.standardOutput == StandardOutput::kFile) {
    setup.output = ::open(run.standardOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (setup.output < 0) Fail("open standard output file");
  } else if (run.standardOutput == StandardOutput::kPipe) {
    pipe_ = OpenPipe(run.pipeState, pipeEnd, piped_);
    setup.output = pipeEnd;
  }
  setup.errors = terminal_.slave();
  int errorPipeEnd = -1;
  if (!run.standardErrorFile.empty()) {
    setup.errors = ::open(run.standardErrorFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (setup.errors < 0) Fail("open standard error file");
  } else if (run.standardErrorPipe) {
    errorPipe_ = OpenPipe(run.pipeState, errorPipeEnd, errorPiped_);
    setup.errors = errorPipeEnd;
  }

  pid_ = StartChild(setup);
  // The run holds the terminal now; without the test's copy the master sees the run's end.
  terminal_.CloseSlave();
  if (run.standardOutput == StandardOutput::kFile) ::close(setup.output);
  if (!run.standardErrorFile.empty()) ::close(setup.errors);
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

int ScanpipeProcess::Ended(int status) const {
  // Killed with SIGKILL, by the test or by the destructor: its lock file stays behind.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) RemoveLocksOf(pid_);
  return ShellStatus(status);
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
      status_ = Ended(status);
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
  status_ = Ended(status);
  return true;
}

std::string ScanpipeProcess::Screen(std::chrono::milliseconds bound) {
  WaitForExit(bound);
  return terminal_.received();
}

void ScanpipeProcess::Signal(int signal) { ::kill(pid_, signal); }

}  // namespace scanpipe::testing
