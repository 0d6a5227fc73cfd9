#include "tests/host/support/collector_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "tests/host/support/child_process.h"

namespace scanpipe::testing {

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::optional<int> StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}
}  // namespace

CollectorProcess::CollectorProcess(std::vector<std::string> arguments, std::vector<std::string> environment,
                                   std::vector<std::string> wrapper) {
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-collect-errors-XXXXXX").string();
  const int errors = ::mkstemp(pattern.data());
  if (errors < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
  errors_ = pattern;
  ChildSetup setup;
  setup.argv = std::move(wrapper);
  setup.argv.push_back(SCANPIPE_COLLECT_BINARY);
  setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
  setup.environment = std::move(environment);
  setup.withoutPrefix = "SCANPIPE_";
  setup.errors = errors;
  child_ = StartChild(setup);
  ::close(errors);
}

CollectorProcess::~CollectorProcess() {
  Kill();
  std::error_code ignored;
  std::filesystem::remove(errors_, ignored);
}

std::optional<int> CollectorProcess::WaitForExit(std::chrono::milliseconds bound) {
  if (child_ <= 0) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + bound;
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(child_, &status, WNOHANG);
    if (ended == child_) {
      child_ = -1;
      return StatusOf(status);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

std::optional<int> CollectorProcess::Stop(std::chrono::milliseconds bound) {
  if (child_ <= 0) return std::nullopt;
  ::kill(child_, SIGTERM);
  return WaitForExit(bound);
}

void CollectorProcess::Kill() {
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

std::string CollectorProcess::Errors() const {
  std::ifstream in(errors_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool CollectorProcess::ErrorsContain(const std::string& text, std::chrono::milliseconds bound) const {
  const Clock::time_point deadline = Clock::now() + bound;
  while (Errors().find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace scanpipe::testing
