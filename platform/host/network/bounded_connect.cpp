#include "platform/host/network/bounded_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/network/name_lookup.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

namespace {

using Clock = std::chrono::steady_clock;

// A server whose power is cut sends neither FIN nor RST: without probes a quiet port would wait
// for it for ever. Probes go after a few idle seconds, and the user time-out (which rules the
// keep-alive too once set) ends the connection when nothing has been acknowledged for
// kSilenceBound, whether probes or sent bytes: the reader then sees it gone (ETIMEDOUT, 57).
void KeepWatch(int fd) {
  const int on = 1, idle = 5, interval = 1, count = 5;
  const unsigned int silence = static_cast<unsigned int>(kSilenceBound.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &silence, sizeof silence);
}

// The outcome of one address: a connected socket, or -1 with errno set.
int ConnectOne(const ResolvedAddress& address, Clock::time_point deadline) {
  const int fd = StartConnect(address);
  if (fd < 0) return -1;
  int failure = ETIMEDOUT;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
  if (left.count() > 0) {
    // In the halt's poll, where a stop signal ends the wait (and, unless a capture has taken
    // them, the run) at once.
    const timespec limit{static_cast<time_t>(left.count() / 1'000'000'000),
                         static_cast<long>(left.count() % 1'000'000'000)};
    pollfd wait{fd, POLLOUT, 0};
    const int ready = SleepInPoll(&wait, 1, &limit);
    if (ready < 0) failure = errno;
    if (ready > 0) failure = FinishConnect(fd);
  }
  if (failure != 0) {
    ::close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

}  // namespace

int StartConnect(const ResolvedAddress& address) {
  const int fd = ::socket(address.family, address.socketType | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.size) == 0 || errno == EINPROGRESS) return fd;
  const int cause = errno;
  ::close(fd);
  errno = cause;
  return -1;
}

int FinishConnect(int socket) {
  int failure = 0;
  socklen_t size = sizeof failure;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return errno;
  if (failure != 0) return failure;
  // A field's bytes and the protocol's short requests go out at once, not after a delayed ACK.
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  KeepWatch(socket);
  return 0;
}

int ConnectBounded(const std::string& host, std::uint16_t port, const std::string& subject,
                   std::chrono::milliseconds bound) {
  // The lookup and the connect share the one bound.
  const Clock::time_point deadline = Clock::now() + bound;
  const auto addresses = LookUpName(host, port, deadline, subject);
  if (!addresses) return -1;
  int cause = EHOSTUNREACH;
  for (const ResolvedAddress& address : *addresses) {
    const int fd = ConnectOne(address, deadline);
    if (fd >= 0) return fd;
    cause = errno;
    if (cause == ETIMEDOUT || cause == EINTR) break;  // the bound is spent, or the run stops
  }
  NoteFailureCause(subject, cause);
  return -1;
}

}  // namespace scanpipe::host
