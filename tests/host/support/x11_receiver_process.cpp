#include "tests/host/support/x11_receiver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/host/support/child_process.h"

namespace scanpipe::testing {

X11ReceiverProcess::X11ReceiverProcess(const std::string& display, Options options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-x11-received-XXXXXX").string();
  const int file = ::mkstemp(pattern.data());
  if (file < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
  ::close(file);
  file_ = pattern;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  ChildSetup setup;
  setup.argv = {SCANPIPE_X11_RECEIVER_BINARY, "receive", file_.string()};
  if (options.ignoreMapping) setup.argv.push_back("--ignore-mapping");
  if (options.slowMs > 0) setup.argv.insert(setup.argv.end(), {"--slow", std::to_string(options.slowMs)});
  setup.environment = {"DISPLAY=" + display};
  setup.output = ready[1];
  child_ = StartChild(setup);
  ::close(ready[1]);
  std::string said;
  char byte = 0;
  pollfd watched{ready[0], POLLIN, 0};
  while (::poll(&watched, 1, 20'000) > 0 && ::read(ready[0], &byte, 1) == 1 && byte != '\n') said += byte;
  ::close(ready[0]);
  if (said != "ready") throw std::runtime_error("the X11 receiver did not take the focus");
}

X11ReceiverProcess::~X11ReceiverProcess() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

std::string X11ReceiverProcess::Received() const {
  std::ifstream in(file_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string X11ReceiverProcess::WaitFor(std::size_t bytes, std::chrono::milliseconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string received = Received();
  while (received.size() < bytes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    received = Received();
  }
  return received;
}

std::string X11ReceiverProcess::Settled(std::chrono::milliseconds quiet) const {
  std::string received = Received();
  for (;;) {
    std::this_thread::sleep_for(quiet);
    std::string now = Received();
    if (now == received) return now;
    received = std::move(now);
  }
}

}  // namespace scanpipe::testing
