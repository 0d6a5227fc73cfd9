#include "platform/host/network/bounded_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

using Clock = std::chrono::steady_clock;

struct AddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The outcome of one address: a connected socket, or -1 with errno set.
int ConnectOne(const addrinfo& address, Clock::time_point deadline) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) return -1;
  int result = ::connect(fd, address.ai_addr, address.ai_addrlen);
  if (result != 0 && errno == EINPROGRESS) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        break;
      }
      pollfd wait{fd, POLLOUT, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        if (ready == 0) errno = ETIMEDOUT;
        break;
      }
      int failure = 0;
      socklen_t size = sizeof failure;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) break;
      if (failure == 0) result = 0;
      else errno = failure;
      break;
    }
  }
  if (result != 0) {
    const int cause = errno;
    ::close(fd);
    errno = cause;
    return -1;
  }
  // A field's bytes and the protocol's short requests go out at once, not after a delayed ACK.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

int ConnectBounded(const std::string& host, std::uint16_t port, const std::string& subject,
                   std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    if (lookup == EAI_SYSTEM) NoteFailureCause(subject, errno);
    else NoteFailureCause(subject + ": " + ::gai_strerror(lookup));
    return -1;
  }
  const std::unique_ptr<addrinfo, AddressListDeleter> addresses(found);
  int cause = EHOSTUNREACH;
  for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
    const int fd = ConnectOne(*address, deadline);
    if (fd >= 0) return fd;
    cause = errno;
    if (cause == ETIMEDOUT) break;  // the bound is spent
  }
  NoteFailureCause(subject, cause);
  return -1;
}

}  // namespace scanpipe::host
