#pragma once
// The service manager's notify protocol: one datagram per notice ("READY=1", "STATUS=...",
// "WATCHDOG=1") to the socket NOTIFY_SOCKET names, written with the C library alone. Without
// that variable nobody listens and every notice is dropped.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace scanpipe::host {

class ServiceNotice {
 public:
  // The socket of the environment's NOTIFY_SOCKET: a path, or "@name" in the abstract space.
  ServiceNotice();
  ~ServiceNotice();
  ServiceNotice(const ServiceNotice&) = delete;
  ServiceNotice& operator=(const ServiceNotice&) = delete;

  bool listened() const { return socket_ >= 0; }
  // Sends the notice, never waiting: a manager that reads nothing cannot hold up a capture.
  void Send(std::string_view notice) const;
  // How often the manager wants to hear that the run goes on: half of WATCHDOG_USEC, when it
  // is set for this process (WATCHDOG_PID, if given, names it); none otherwise.
  static std::optional<std::chrono::microseconds> WatchdogInterval();

 private:
  int socket_ = -1;
  std::string address_;  // the sockaddr_un's bytes
};

}  // namespace scanpipe::host
