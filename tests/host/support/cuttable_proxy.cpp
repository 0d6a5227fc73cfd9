#include "tests/host/support/cuttable_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace scanpipe::testing {

namespace {

int ConnectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closed with a reset, not a FIN: the peer sees the connection broken, as a cut shows.
void Reset(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

}  // namespace

CuttableProxy::CuttableProxy(std::uint16_t serverPort) : serverPort_(serverPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the proxy cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Relay(); });
}

CuttableProxy::~CuttableProxy() {
  ending_ = true;
  (void)!::write(wake_[1], "e", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void CuttableProxy::Cut() {
  ++cuts_;
  (void)!::write(wake_[1], "c", 1);
}

void CuttableProxy::Relay() {
  std::vector<std::pair<int, int>> links;  // client, server
  int cutsDone = 0;
  while (!ending_) {
    if (cuts_ != cutsDone) {
      cutsDone = cuts_;
      for (const auto& [client, server] : links) {
        Reset(client);
        Reset(server);
      }
      links.clear();
    }
    std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& [client, server] : links) {
      watched.push_back({client, POLLIN, 0});
      watched.push_back({server, POLLIN, 0});
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    if (watched[0].revents != 0) {
      char drained[16];
      (void)!::read(wake_[0], drained, sizeof drained);
    }
    // A link accepted below was not in this poll: it is looked at from the next one.
    const std::size_t polled = links.size();
    if (watched[1].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = ConnectTo(serverPort_);
        if (server < 0) ::close(client);
        else links.emplace_back(client, server), ++accepted_;
      }
    }
    std::vector<std::pair<int, int>> kept;
    for (std::size_t i = 0; i < links.size(); ++i) {
      bool open = true;
      for (int side = 0; side < 2 && open && i < polled; ++side) {
        const pollfd& polled = watched[2 + 2 * i + side];
        if (polled.revents == 0) continue;
        const int from = side == 0 ? links[i].first : links[i].second;
        const int to = side == 0 ? links[i].second : links[i].first;
        char buffer[16384];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        // Written whole: on loopback the peers read what they are sent.
        open = got > 0 && ::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) == got;
      }
      if (open) kept.push_back(links[i]);
      else ::close(links[i].first), ::close(links[i].second);
    }
    links = std::move(kept);
  }
  for (const auto& [client, server] : links) ::close(client), ::close(server);
}

}  // namespace scanpipe::testing
