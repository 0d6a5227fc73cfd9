#include "platform/host/network/raw_socket_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/network/bounded_connect.h"
#include "platform/host/network/quick_ack.h"
#include "platform/host/process/retry_interrupted.h"
#include "platform/host/process/stop_signals.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host {

namespace {
namespace msr = platform::uart::msr;
constexpr std::size_t kReadChunk = 4096;
}  // namespace

OpenedDevice RawSocketDevice::Open(const NetworkPortAddress& address, const std::string& subject) {
  const int socket = ConnectBounded(address.host, address.port, subject);
  if (socket < 0) return {platform::PortClaim::kUnavailable, nullptr};
  return {platform::PortClaim::kClaimed, std::unique_ptr<SerialDevice>(new RawSocketDevice(socket))};
}

RawSocketDevice::~RawSocketDevice() { Release(false); }

std::uint8_t RawSocketDevice::ModemStatus() { return gone_ ? 0 : msr::kCts | msr::kDsr | msr::kDcd; }

void RawSocketDevice::Send(std::uint8_t byte) {
  while (!gone_) {
    const ssize_t count = RetryInterrupted([&] { return ::send(socket_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (count == 1) return;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      gone_ = true;  // a peer that is gone takes the byte unsent
      return;
    }
    // The server takes no more for now: wait, but not past a signal that ends the run.
    pollfd wait{socket_, POLLOUT, 0};
    if (SleepInPoll(&wait, 1, nullptr) < 0 && errno == EINTR) return;
  }
}

SerialDevice::State RawSocketDevice::Receive(short /*events*/, std::vector<ReceivedChar>& received) {
  if (gone_) return State::kGone;
  std::uint8_t chunk[kReadChunk];
  const ssize_t count = RetryInterrupted([&] { return ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT); });
  if (count > 0) {
    AcknowledgeAtOnce(socket_);
    for (ssize_t i = 0; i < count; ++i) received.push_back({chunk[i], 0});
    return State::kOpen;
  }
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return State::kOpen;
  gone_ = true;
  return State::kGone;
}

void RawSocketDevice::Release(bool /*keepDtr*/) {
  if (socket_ < 0) return;
  ::close(socket_);
  socket_ = -1;
  gone_ = true;
}

}  // namespace scanpipe::host
