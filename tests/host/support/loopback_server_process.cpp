/*
 * Runs a command as a child process and holds the constructor until the kernel shows its port as
 * listening. The constructor puts the port into the command, sends the child's output to a
 * temporary file and then polls, giving up when the child ends or ten seconds pass. The child
 * leads its own process group, so a signal to the negated PID reaches the whole group. A child_
 * above zero means a process that is still to be killed and reaped.
 */
#include "tests/host/support/loopback_server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/host/support/free_loopback_port.h"

namespace scanpipe::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// From the kernel's table rather than by connecting, which the server would take as its client.
bool Listening(std::uint16_t port) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;  // 0A: LISTEN
  }
  return false;
}

}  // namespace

LoopbackServerProcess::LoopbackServerProcess(std::vector<std::string> command) {
  port_ = FreeLoopbackPort();
  for (std::string& word : command) {
    // Looks again after each replacement, so a word may name the port more than once.
    for (std::size_t at; (at = word.find("{PORT}")) != std::string::npos;) word.replace(at, 6, std::to_string(port_));
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-server-XXXXXX").string();
  const int log = ::mkstemp(pattern.data());
  if (log < 0) Fail("mkstemp");
  log_ = pattern;
  // These pointers lead into the strings of `command`, so they are taken only after the port is
  // filled in, which may move the text.
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  child_ = ::fork();
  if (child_ < 0) Fail("fork");
  if (child_ == 0) {
    ::setpgid(0, 0);  // a group of its own, so that what it starts goes with it
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(child_, child_);  // as the child does, whichever comes first
  ::close(log);
  const auto deadline = Clock::now() + 10s;
  while (!Listening(port_)) {
    int status = 0;
    if (Clock::now() > deadline || ::waitpid(child_, &status, WNOHANG) == child_) {
      const std::string text = Log();
      // If the wait above has already reaped the child, this one returns -1 and nothing is
      // signalled; after a time-out with the child still running it returns 0.
      if (::waitpid(child_, &status, WNOHANG) == 0) ::kill(-child_, SIGKILL);
      ::waitpid(child_, &status, 0);
      child_ = -1;
      throw std::runtime_error(command[0] + " did not listen on port " + std::to_string(port_) + ": " + text);
    }
    std::this_thread::sleep_for(5ms);
  }
}

LoopbackServerProcess::~LoopbackServerProcess() {
  if (child_ > 0) {
    ::kill(-child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ignored;
  std::filesystem::remove(log_, ignored);
}

std::string LoopbackServerProcess::Log() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ProgramAvailable(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

}  // namespace scanpipe::testing
