#pragma once
// A network namespace the test makes for itself (root only): its own loopback, optionally its own
// resolver configuration (ip netns exec puts /etc/netns/NAME/resolv.conf in place of the
// machine's), and veth links to another such namespace. Removed when the test ends. Traffic in it
// never leaves the machine.
//
//   NetworkNamespace client("dns");
//   client.SetResolver("nameserver 127.0.0.1\n");
//   ScanpipeProcess run({.wrapper = client.Wrapper(), ...});

#include <functional>
#include <string>
#include <vector>

namespace scanpipe::testing {

class NetworkNamespace {
 public:
  // True when namespaces can be made here: root, and ip(8) from iproute2.
  static bool Available();

  explicit NetworkNamespace(const std::string& purpose);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }
  void SetResolver(const std::string& resolvConf);
  // Runs `inside` on this thread within the namespace: sockets it makes belong to it.
  void Enter(const std::function<void()>& inside) const;
  // Words that run a program within it (ScanpipeRun::wrapper, LoopbackServerProcess).
  std::vector<std::string> Wrapper() const { return {"/usr/sbin/ip", "netns", "exec", name_}; }
  // Runs `ip -n NAME ARGS...`; throws if it fails.
  void Ip(const std::string& arguments) const;

 private:
  std::string name_;
  bool resolver_ = false;
};

// Runs `command` with sh -c; throws with its output if it fails.
void RunShell(const std::string& command);

}  // namespace scanpipe::testing
