#include "platform/host/network/raw_socket_device.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/network/bounded_connect.h"
#include "platform/host/network/connection_end_cause.h"
#include "platform/host/network/input_left.h"
#include "platform/host/network/quick_ack.h"
#include "platform/host/network/send_bound.h"
#include "platform/host/network/telnet_codes.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/retry_interrupted.h"
#include "platform/host/process/stop_signals.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host {

namespace {
namespace msr = platform::uart::msr;
constexpr std::size_t kReadChunk = 4096;
}  // namespace

OpenedDevice RawSocketDevice::Open(const NetworkPortAddress& address, const std::string& subject,
                                    std::chrono::milliseconds sendBound) {
  const int socket = ConnectBounded(address.host, address.port, subject);
  if (socket < 0) return {platform::PortClaim::kUnavailable, nullptr};
  return {platform::PortClaim::kClaimed, std::unique_ptr<SerialDevice>(new RawSocketDevice(socket, subject, sendBound))};
}

bool RawSocketDevice::SetFormat(const LineFormat&) {
  if (gone_) return false;
  if (drained_) return true;
  drained_ = true;
  return Drain();
}

bool RawSocketDevice::Drain() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point bound = Clock::now() + kDrainBound;
  Clock::time_point quietUntil = Clock::now() + kQuietInterval;
  std::vector<std::uint8_t> opening;  // the stream's first two bytes
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(bound, quietUntil) - Clock::now());
    if (left.count() <= 0) return true;
    // In the halt's poll, where a stop signal ends the drain at once.
    const timespec limit{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    pollfd wait{socket_, POLLIN, 0};
    const int ready = SleepInPoll(&wait, 1, &limit);
    if (ready < 0) return true;
    if (ready <= 0) continue;
    std::uint8_t chunk[kReadChunk];
    const ssize_t count = RetryInterrupted([&] { return ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT); });
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (count <= 0) {
      Ended(count == 0 ? 0 : errno);
      return false;
    }
    for (ssize_t i = 0; i < count && opening.size() < 2; ++i) opening.push_back(chunk[i]);
    for (ssize_t i = 0; i < count; ++i) reason_.Add(chunk[i]);
    // IAC and a WILL, WONT, DO or DONT: a telnet server, whose negotiation would be taken as data.
    if (opening.size() == 2 && opening[0] == telnet::kIac && opening[1] >= telnet::kWill && opening[1] <= telnet::kDont) {
      NoteFailureCause(subject_ + ": this server speaks telnet: use rfc2217://");
      return false;
    }
    quietUntil = Clock::now() + kQuietInterval;
  }
}

RawSocketDevice::~RawSocketDevice() { Release(false); }

std::uint8_t RawSocketDevice::ModemStatus() { return gone_ ? 0 : msr::kCts | msr::kDsr | msr::kDcd; }

void RawSocketDevice::Send(std::uint8_t byte) {
  while (!gone_) {
    const ssize_t count = RetryInterrupted([&] { return ::send(socket_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (count == 1) return;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      Ended(errno);  // a peer that is gone takes the byte unsent
      return;
    }
    // The server takes no more for now: wait, but not past a signal that ends the run, nor
    // past the bound.
    const SendWait waited = WaitUntilWritable(socket_, subject_, sendBound_);
    if (waited == SendWait::kStuck) gone_ = true;
    if (waited != SendWait::kWritable) return;
  }
}

std::uint32_t RawSocketDevice::Queued() const {
  int bytes = 0;
  return ::ioctl(socket_, FIONREAD, &bytes) == 0 && bytes > 0 ? static_cast<std::uint32_t>(bytes) : 0;
}

SerialDevice::State RawSocketDevice::Receive(short /*events*/, std::vector<ReceivedChar>& received) {
  if (gone_) {
    received.insert(received.end(), left_.begin(), left_.end());
    left_.clear();
    return State::kGone;
  }
  std::uint8_t chunk[kReadChunk];
  const ssize_t count = RetryInterrupted([&] { return ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT); });
  if (count > 0) {
    AcknowledgeAtOnce(socket_);
    for (ssize_t i = 0; i < count; ++i) received.push_back({chunk[i], 0});
    return State::kOpen;
  }
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return State::kOpen;
  Ended(count == 0 ? 0 : errno);
  return State::kGone;
}

void RawSocketDevice::Ended(int errnoValue) {
  gone_ = true;
  // A send that found the end read nothing of what came before it: kept for the reader, ahead of
  // the end. (Sends come after the drain, whose own reads find an end with nothing left.)
  ReadInputLeft(socket_, [&](std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) left_.push_back({byte, 0});
  });
  NoteFailureCause(subject_ + ": " + ConnectionEndCause(errnoValue, reason_));
}

void RawSocketDevice::Release(bool /*keepDtr*/) {
  if (socket_ < 0) return;
  ::close(socket_);
  socket_ = -1;
  gone_ = true;
}

}  // namespace scanpipe::host
