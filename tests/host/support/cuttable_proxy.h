#pragma once
// A TCP relay on loopback between a client and a server, which a test can cut as a network cut
// does: every connection through it reset at once, mid-packet if one is on its way. It runs on a
// thread of its own so that it relays while the test waits for something else.
//
//   CuttableProxy proxy(broker.port());
//   ... "mqtt://127.0.0.1:" + std::to_string(proxy.port()) ...
//   proxy.Cut();

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace scanpipe::testing {

class CuttableProxy {
 public:
  explicit CuttableProxy(std::uint16_t serverPort);
  ~CuttableProxy();
  CuttableProxy(const CuttableProxy&) = delete;
  CuttableProxy& operator=(const CuttableProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Resets every connection through it; new ones are relayed again.
  void Cut();
  // Connections relayed so far.
  int accepted() const { return accepted_; }

 private:
  void Relay();

  std::uint16_t serverPort_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> cuts_{0};
  std::atomic<int> accepted_{0};
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace scanpipe::testing
