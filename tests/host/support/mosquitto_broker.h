#pragma once
// A real Mosquitto on loopback for host tests: its configuration, persistence and logs in a
// folder made for the test (owned by the broker's user, as the broker drops root), on a free
// port or one given. It can be stopped as an administrator stops it (SIGTERM: the sessions are
// saved), killed as a crash would (SIGKILL), paused (SIGSTOP), and started again on the same
// port and folder.
//
//   MosquittoBroker broker;
//   ... settings.port = broker.port() ...

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/support/free_loopback_port.h"

namespace scanpipe::testing {

class MosquittoBroker {
 public:
  struct Options {
    std::uint16_t port = 0;      // 0: a free one
    bool anonymous = true;       // false: only the user below, with its password
    std::string user = "till";
    std::string password = "s3cret";
    // Both given: the listener speaks TLS with this certificate (see test_certificates.h).
    std::filesystem::path tlsCertificate{};
    std::filesystem::path tlsKey{};
    bool persistence = true;               // false: Mosquitto's default, nothing kept over a restart
    std::vector<std::string> settings{};   // more lines for its configuration ("max_queued_messages 0")
  };
  static bool Available();

  explicit MosquittoBroker(Options options);
  MosquittoBroker() : MosquittoBroker(Options{}) {}
  ~MosquittoBroker();  // kills the broker and removes the folder
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  std::uint16_t port() const { return port_; }
  void Start();  // waits until it listens; throws with its log if it does not
  void Stop();   // SIGTERM, and waits for its end
  void Kill();   // SIGKILL, and waits for its end
  void Pause();  // SIGSTOP: the connections stay, nothing is answered
  void Resume();
  // The log of the current (or last) run; each Start begins a new one.
  std::string Log() const;

 private:
  void WriteConfiguration() const;

  Options options_;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  int run_ = 0;
  pid_t child_ = -1;
};

}  // namespace scanpipe::testing
