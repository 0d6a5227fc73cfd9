#pragma once
// A server from the system (gensiot, socat, sredird behind socat) started by a test on a free
// loopback port and stopped when the test ends. The command names the port as {PORT}.
//
//   LoopbackServerProcess server({"/usr/bin/gensiot", "-a", "telnet(rfc2217),tcp,127.0.0.1,{PORT}"});
//   ... "rfc2217://127.0.0.1:" + std::to_string(server.port()) ...

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace scanpipe::testing {

class LoopbackServerProcess {
 public:
  // Starts the command and waits until it listens; throws with its output if it does not.
  explicit LoopbackServerProcess(std::vector<std::string> command);
  ~LoopbackServerProcess();  // kills the server and what it started
  LoopbackServerProcess(const LoopbackServerProcess&) = delete;
  LoopbackServerProcess& operator=(const LoopbackServerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  // What the server wrote to its standard output and error so far.
  std::string Log() const;

 private:
  std::filesystem::path log_;
  std::uint16_t port_ = 0;
  pid_t child_ = -1;
};

// True when `program` can be run here.
bool ProgramAvailable(const std::string& program);

}  // namespace scanpipe::testing

// A test of a real server skips where the server is not installed, but fails under CI, whose run
// installs every one of them: a missing server must not pass unseen.
#define REQUIRE_SERVER(available, what)                                           \
  if (!(available)) {                                                             \
    if (std::getenv("CI") != nullptr) FAIL() << what << " is missing under CI";   \
    GTEST_SKIP() << what << " cannot run here";                                   \
  }
