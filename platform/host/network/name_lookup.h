#pragma once
// The addresses of a network port's host, found where a signal and a bound can end the search:
// an address is taken as it is; a name is looked up in a child process whose answer the halt's
// poll waits for, so that a resolver that does not answer neither holds Ctrl+C nor outlasts the
// connect's bound.

#include <sys/socket.h>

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

}  // namespace scanpipe::host
