#include "platform/host/process/service_notice.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstring>

namespace scanpipe::host {

namespace {

std::optional<unsigned long long> NumberIn(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  unsigned long long value = 0;
  const char* end = text + std::strlen(text);
  const auto [at, error] = std::from_chars(text, end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace

ServiceNotice::ServiceNotice() {
  const char* name = ::getenv("NOTIFY_SOCKET");
  if (name == nullptr) return;
  const std::size_t length = std::strlen(name);
  sockaddr_un address{};
  // A path needs room for its terminating NUL; an abstract name does not.
  if (length < 2 || length >= sizeof address.sun_path || (name[0] != '/' && name[0] != '@')) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name, length);
  if (name[0] == '@') address.sun_path[0] = '\0';
  const std::size_t size = offsetof(sockaddr_un, sun_path) + length + (name[0] == '/' ? 1 : 0);
  socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  address_.assign(reinterpret_cast<const char*>(&address), size);
}

ServiceNotice::~ServiceNotice() {
  if (socket_ >= 0) ::close(socket_);
}

void ServiceNotice::Send(std::string_view notice) const {
  if (socket_ < 0) return;
  const auto* address = reinterpret_cast<const sockaddr*>(address_.data());
  while (::sendto(socket_, notice.data(), notice.size(), MSG_DONTWAIT | MSG_NOSIGNAL, address,
                  static_cast<socklen_t>(address_.size())) < 0 &&
         errno == EINTR) {
  }
}

std::optional<std::chrono::microseconds> ServiceNotice::WatchdogInterval() {
  const std::optional<unsigned long long> usec = NumberIn(::getenv("WATCHDOG_USEC"));
  if (!usec || *usec == 0) return std::nullopt;
  if (const char* pid = ::getenv("WATCHDOG_PID"); pid != nullptr) {
    const std::optional<unsigned long long> owner = NumberIn(pid);
    if (!owner || *owner != static_cast<unsigned long long>(::getpid())) return std::nullopt;
  }
  return std::chrono::microseconds(static_cast<long long>(*usec / 2));
}

}  // namespace scanpipe::host
