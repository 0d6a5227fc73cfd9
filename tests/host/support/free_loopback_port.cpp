/*
 * Finds a port by binding a TCP socket to the loopback address, reading back the number the kernel
 * chose, and closing the socket.
 */
#include "tests/host/support/free_loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace scanpipe::testing {

namespace {

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

std::uint16_t FreeLoopbackPort(bool ipv6) {
  const int probe = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) Fail("socket");
  // Zeroed, so the port stays 0 in either family, which makes bind choose an unused one.
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (ipv6) {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    size = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof address;
  }
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  // getsockname writes the bound address over the same storage, replacing the port 0.
  if (::bind(probe, address, size) != 0 || ::getsockname(probe, address, &size) != 0) {
    ::close(probe);
    Fail("bind a free port");
  }
  ::close(probe);
  // The port is in network byte order: unconverted, 8080 would read as 36895 on a little-endian
  // machine.
  return ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                    : reinterpret_cast<sockaddr_in&>(storage).sin_port);
}

}  // namespace scanpipe::testing
