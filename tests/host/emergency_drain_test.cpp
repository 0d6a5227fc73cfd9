// A connection drained at a signal: the peer reads all that was written and then the end of the
// stream, not a reset, even though its last bytes to us were never read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/process/emergency_drain.h"

namespace scanpipe::host {
namespace {

// A connected loopback TCP pair: a Unix socket pair never resets, so it would show nothing.
struct TcpPair {
  TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(ours, reinterpret_cast<sockaddr*>(&address), size);
    peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
  }
  ~TcpPair() {
    ::close(ours);
    ::close(peer);
  }
  int ours = -1;
  int peer = -1;
};

TEST(EmergencyDrain, APeerWhoseLastBytesWereUnreadSeesAnOrderlyEnd) {
  TcpPair pair;
  ASSERT_GE(pair.peer, 0);
  ASSERT_EQ(::write(pair.peer, "reply", 5), 5);  // never read by our side
  pollfd arrived{pair.ours, POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 2000), 1);
  ASSERT_EQ(::write(pair.ours, "release", 7), 7);
  const int handle = RegisterEmergencyDrain(pair.ours);
  ASSERT_GE(handle, 0);
  // The peer closes as soon as it has read to the end, as an X server does.
  ASSERT_EQ(::shutdown(pair.peer, SHUT_WR), 0);
  RunEmergencyDrains();
  UnregisterEmergencyDrain(handle);
  ::close(pair.ours);
  pair.ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // for the destructor
  char got[16] = {};
  ASSERT_EQ(::read(pair.peer, got, sizeof got), 7);
  EXPECT_EQ(std::string(got, 7), "release");
  errno = 0;
  EXPECT_EQ(::read(pair.peer, got, sizeof got), 0) << std::strerror(errno);
}

}  // namespace
}  // namespace scanpipe::host
