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
#include <vector>

#include "platform/host/network/network_port_address.h"
#include "platform/host/network/raw_socket_device.h"
#include "platform/uart8250_registers.h"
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

// The device itself, against a listener of the test's own.
struct RawPort {
  Descriptor listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  host::OpenedDevice opened;
  int server = -1;
  ~RawPort() {
    if (server >= 0) ::close(server);
  }
};
void Open(RawPort& port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(port.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(port.listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(port.listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string url = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  port.opened = host::RawSocketDevice::Open(*host::ParseNetworkPortAddress(url), "COM1 is " + url,
                                            std::chrono::seconds(1));
  port.server = ::accept4(port.listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_TRUE(port.opened.device && port.server >= 0);
}

// Only IAC with WILL, WONT, DO or DONT is a telnet server's opening: stale bytes that start FFh
// FAh (IAC SB) are a device's, dropped as any others, and the port opens.
TEST(RawSocketBytesTest, StaleBytesThatOpenWithIacSbAreNoTelnetServer) {
  RawPort port;
  ASSERT_NO_FATAL_FAILURE(Open(port));
  ASSERT_EQ(::send(port.server, "\xFF\xFA" "1\r", 4, MSG_NOSIGNAL), 4);
  EXPECT_TRUE(port.opened.device->SetFormat({.rate = 9600}));
}

// A peer gone takes its modem lines with it, as a cable pulled: a line wait for CTS, DSR or DCD
// must not go on seeing them.
TEST(RawSocketBytesTest, APeerGoneShowsNoModemLines) {
  namespace msr = platform::uart::msr;
  RawPort port;
  ASSERT_NO_FATAL_FAILURE(Open(port));
  host::SerialDevice& device = *port.opened.device;
  ASSERT_TRUE(device.SetFormat({.rate = 9600}));
  EXPECT_EQ(device.ModemStatus(), msr::kCts | msr::kDsr | msr::kDcd);
  ::close(port.server);
  port.server = -1;
  pollfd wait{device.descriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, static_cast<int>(kPromptly.count())), 1);
  std::vector<host::ReceivedChar> received;
  ASSERT_EQ(device.Receive(POLLIN, received), host::SerialDevice::State::kGone);
  EXPECT_EQ(device.ModemStatus(), 0);
}

}  // namespace
}  // namespace scanpipe::testing
