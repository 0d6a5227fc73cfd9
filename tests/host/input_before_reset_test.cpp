// A network port whose server sends its last bytes and then resets the connection, found by a
// send before anything was read: what arrived before the reset still reaches the reader, ahead of
// the end, and the cause names the reset. Against a scripted RFC 2217 server and a raw one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/network/network_port_address.h"
#include "platform/host/network/raw_socket_device.h"
#include "platform/host/network/rfc2217_device.h"
#include "platform/host/process/failure_cause.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/scripted_com_port_server.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;
using host::SerialDevice;

constexpr host::LineFormat k9600{.rate = 9600};

// Until the reset has come in behind what was sent before it: the socket reads as ended.
bool WaitUntilReset(int socket) {
  pollfd wait{socket, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + kPromptly;
  while (std::chrono::steady_clock::now() < deadline) {
    wait.revents = 0;
    if (::poll(&wait, 1, 10) > 0 && (wait.revents & (POLLHUP | POLLERR)) != 0) return true;
  }
  return false;
}

std::string Bytes(const std::vector<host::ReceivedChar>& received) {
  std::string bytes;
  for (const host::ReceivedChar& c : received) bytes.push_back(static_cast<char>(c.byte));
  return bytes;
}

// An RFC 2217 port, opened against the scripted server.
struct OpenedRfc2217Port {
  ScriptedComPortServer server;
  std::string subject = "COM1 is " + server.url();
  host::OpenedDevice opened;
};
bool Open(OpenedRfc2217Port& port) {
  bool served = false;
  std::thread serving([&] { served = port.server.ServeOpen(kPromptly); });
  port.opened = host::Rfc2217Device::Open(*host::ParseNetworkPortAddress(port.server.url()), port.subject, 1s);
  const bool formatted = port.opened.device && port.opened.device->SetFormat(k9600);
  serving.join();
  return served && formatted;
}

TEST(InputBeforeReset, AnRfc2217PortGivesTheLastBytesBeforeTheEnd) {
  OpenedRfc2217Port port;
  ASSERT_TRUE(Open(port));
  SerialDevice& device = *port.opened.device;
  ScriptedComPortServer& server = port.server;

  server.SendData("42\r");
  server.Reset();
  ASSERT_TRUE(WaitUntilReset(device.descriptor()));
  device.SetModemControl(true, false);  // a send, which finds the reset first
  std::vector<host::ReceivedChar> received;
  EXPECT_EQ(device.Receive(POLLIN, received), SerialDevice::State::kGone);
  EXPECT_EQ(Bytes(received), "42\r");
  EXPECT_EQ(host::FailureCause(), port.subject + ": the connection was reset");
}

// The answer to the server's last request finds the reset, with more left than one read takes.
TEST(InputBeforeReset, AnAnswerThatFindsTheResetStillGivesWhatCameBefore) {
  OpenedRfc2217Port port;
  ASSERT_TRUE(Open(port));
  SerialDevice& device = *port.opened.device;
  const std::string field = std::string(5000, 'X') + "\r";
  port.server.WithdrawComPort();  // answered with WONT
  port.server.SendData(field);
  port.server.Reset();
  ASSERT_TRUE(WaitUntilReset(device.descriptor()));
  std::vector<host::ReceivedChar> received;
  EXPECT_EQ(device.Receive(POLLIN, received), SerialDevice::State::kGone);
  EXPECT_EQ(Bytes(received), field);
}

TEST(InputBeforeReset, ARawPortGivesTheLastBytesBeforeTheEnd) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string url = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const std::string subject = "COM1 is " + url;
  host::OpenedDevice opened = host::RawSocketDevice::Open(*host::ParseNetworkPortAddress(url), subject, 1s);
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ASSERT_TRUE(opened.device && server >= 0);
  SerialDevice& device = *opened.device;
  ASSERT_TRUE(device.SetFormat(k9600));  // the drain, over an empty socket

  ASSERT_EQ(::send(server, "42\r", 3, MSG_NOSIGNAL), 3);
  const linger abort{1, 0};
  ::setsockopt(server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(server);
  ASSERT_TRUE(WaitUntilReset(device.descriptor()));
  device.Send('P');
  std::vector<host::ReceivedChar> received;
  EXPECT_EQ(device.Receive(POLLIN, received), SerialDevice::State::kGone);
  EXPECT_EQ(Bytes(received), "42\r");
  EXPECT_EQ(host::FailureCause(), subject + ": the connection was reset");
}

}  // namespace
}  // namespace scanpipe::testing
