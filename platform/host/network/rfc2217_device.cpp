// The RFC 2217 device's connection: the connect, the socket's reads and sends, their bounded
// waits, the end of the connection and the close.
#include "platform/host/network/rfc2217_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/network/bounded_connect.h"
#include "platform/host/network/connection_end_cause.h"
#include "platform/host/network/input_left.h"
#include "platform/host/network/quick_ack.h"
#include "platform/host/network/rfc2217_shared.h"
#include "platform/host/network/send_bound.h"
#include "platform/host/network/telnet_codes.h"
#include "platform/host/process/emergency_send.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/retry_interrupted.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

using namespace rfc2217;

OpenedDevice Rfc2217Device::Open(const NetworkPortAddress& address, const std::string& subject,
                                  std::chrono::milliseconds sendBound, FlowControl flow) {
  const int socket = ConnectBounded(address.host, address.port, subject);
  if (socket < 0) return {platform::PortClaim::kUnavailable, nullptr};
  // An eventfd that holds a count is readable for as long as it lives.
  const int alwaysReady = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  if (alwaysReady < 0) {
    NoteFailureCause(subject, errno);
    ::close(socket);
    return {platform::PortClaim::kUnavailable, nullptr};
  }
  std::unique_ptr<Rfc2217Device> device(new Rfc2217Device(socket, alwaysReady, subject, sendBound));
  if (!device->Negotiate(flow)) return {platform::PortClaim::kUnavailable, nullptr};
  return {platform::PortClaim::kClaimed, std::move(device)};
}

Rfc2217Device::Rfc2217Device(int socket, int alwaysReady, std::string subject, std::chrono::milliseconds sendBound)
    : socket_(socket), alwaysReady_(alwaysReady), subject_(std::move(subject)), sendBound_(sendBound), into_(&held_) {}

Rfc2217Device::~Rfc2217Device() { Release(false); }

int Rfc2217Device::descriptor() const { return held_.empty() ? socket_ : alwaysReady_; }

void Rfc2217Device::CloseSocket() {
  if (socket_ >= 0) {
    UnregisterEmergencySend(socket_);
    ::close(socket_);
  }
  if (alwaysReady_ >= 0) ::close(alwaysReady_);
  socket_ = alwaysReady_ = -1;
  gone_ = true;
}

bool Rfc2217Device::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    if (gone_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // In the halt's poll: a stop signal ends the wait at once, and the run unless a capture
    // has taken the signals as a request to stop.
    const timespec limit{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    pollfd wait{socket_, POLLIN, 0};
    const int ready = SleepInPoll(&wait, 1, &limit);
    if (ready < 0) return false;
    if (ready > 0) {
      ReadAvailable();
      Flush();
    }
  }
  return true;
}

bool Rfc2217Device::ReadAvailable() {
  std::uint8_t chunk[kReadChunk];
  const ssize_t count = RetryInterrupted([&] { return ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT); });
  if (count > 0) {
    AcknowledgeAtOnce(socket_);
    decoder_.Feed(std::span(chunk, static_cast<std::size_t>(count)), *this);
    return true;
  }
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  Ended(count == 0 ? 0 : errno);
  return false;
}

void Rfc2217Device::Ended(int errnoValue) {
  gone_ = true;
  // A connection that ends once the release has begun ends as it should.
  if (released_) return;
  // A send that found the end read nothing of what came before it: the server's reason, or the
  // last of the data, which goes to the reader ahead of the end.
  ReadInputLeft(socket_, [&](std::span<const std::uint8_t> bytes) { decoder_.Feed(bytes, *this); });
  NoteFailureCause(subject_ + ": " + ConnectionEndCause(errnoValue, reason_));
}

void Rfc2217Device::SendRequest(Command command, std::uint32_t value) {
  // RFC 855: no sub-negotiation for an option not in effect (the server may withdraw it).
  if (!ComPortInEffect()) return;
  AppendSubnegotiation(outgoing_, telnet::option::kComPort, com_port::Request(command, value));
}

bool Rfc2217Device::ComPortInEffect() const { return options_.Enabled(Side::kUs, telnet::option::kComPort); }

void Rfc2217Device::Flush() {
  std::size_t sent = 0;
  while (sent < outgoing_.size() && !gone_) {
    const ssize_t count = RetryInterrupted(
        [&] { return ::send(socket_, outgoing_.data() + sent, outgoing_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (count >= 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      Ended(errno);
      break;
    }
    // The server takes no more for now: wait, as a UART whose line is held, but not past a
    // signal that ends the run, nor past the bound: a server that reads nothing has gone. The
    // release has its own bound, however long the run waited for fields.
    const SendWait waited =
        WaitUntilWritable(socket_, subject_, released_ ? std::min(sendBound_, kReleaseBound) : sendBound_);
    if (waited == SendWait::kStuck) gone_ = true;
    if (waited != SendWait::kWritable) break;
  }
  outgoing_.clear();
}

}  // namespace scanpipe::host
