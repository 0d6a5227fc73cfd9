#pragma once
// The addresses of a network port's host, found where a signal and a bound can end the search:
// an address is taken as it is; a name is looked up in a child process whose answer the halt's
// poll waits for, so that a resolver that does not answer neither holds Ctrl+C nor outlasts the
// connect's bound.

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scanpipe::host {

struct ResolvedAddress {
  int family;
  int socketType;
  int protocol;
  socklen_t size;
  sockaddr_storage address;
};

// The addresses, in the resolver's order; nothing after noting the cause under `subject`.
std::optional<std::vector<ResolvedAddress>> LookUpName(const std::string& host, std::uint16_t port,
                                                       std::chrono::steady_clock::time_point deadline,
                                                       const std::string& subject);

// The same lookup for an owner whose own poll waits on it: an address is there at once; a name's
// child answers on Descriptor(). A child still looking is killed with the lookup.
class NameLookup {
 public:
  enum class Step : std::uint8_t { kLooking, kFound, kFailed };

  NameLookup(const std::string& host, std::uint16_t port, const std::string& subject);
  ~NameLookup();
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  int Descriptor() const { return channel_; }  // the child's pipe; -1 once there is an answer
  // Takes what the child has sent, without waiting. kFailed after noting the cause.
  Step Read();
  // The deadline passed: the child is stopped and the cause noted.
  void GiveUp();
  const std::vector<ResolvedAddress>& Addresses() const { return addresses_; }

 private:
  void Settle(int result, int error);
  void EndChild();

  std::string host_;
  std::string subject_;
  Step step_ = Step::kLooking;
  int channel_ = -1;
  pid_t child_ = -1;
  std::vector<char> answer_;  // the child's bytes so far
  std::vector<ResolvedAddress> addresses_;
};

}  // namespace scanpipe::host
