// A device behind a raw TCP port that sends a field a byte at a time, one segment each: every
// one-byte read is a byte of the field, not the peer gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

TEST(RawSocketBytesTest, AFieldSentAByteAtATimeArrivesWhole) {
  const Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);

  const std::string url = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // With a poll that goes out first, as it was given, once.
  ScanpipeProcess run({.arguments = {"--send", "P\\r", "COM1,CON"},
                       .environment = {{"SCANPIPE_COM1", url}},
                       .standardOutput = StandardOutput::kPipe});
  pollfd waiting{listener.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, static_cast<int>(kPromptly.count())), 1);
  const Descriptor device(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(device.get(), 0);
  const int noDelay = 1;
  ::setsockopt(device.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  // Past the port's open, whatever it makes of what a server says at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  char poll[16];
  const ssize_t polled = ::recv(device.get(), poll, sizeof poll, MSG_DONTWAIT);
  EXPECT_EQ(std::string(poll, polled > 0 ? static_cast<std::size_t>(polled) : 0), "P\r");
  for (const char byte : std::string("12\xFF" "4\r")) {
    ASSERT_EQ(::send(device.get(), &byte, 1, MSG_NOSIGNAL), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(run.piped(), "12\xFF" "4\r\n");
}

}  // namespace
}  // namespace scanpipe::testing
