// The session's bytes: packets out through the socket (or TLS) as it takes them, packets in,
// read in bounded turns and served by their type.
#include "platform/host/publish/mqtt_session.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/host/network/quick_ack.h"
#include "platform/host/process/retry_interrupted.h"
#include "platform/host/publish/broker_packets.h"
#include "platform/host/publish/client_packets.h"

namespace scanpipe::host {

namespace {
constexpr std::size_t kReadChunk = 16384;
constexpr int kMostReadsPerCall = 16;  // a broker that floods us still lets the poll serve the others
}  // namespace

void MqttSession::Send(const std::string& packet) {
  Queue(packet);
  Flush();
}

void MqttSession::Queue(const std::string& packet) {
  out_.append(packet);
  lastSent_ = Clock::now();
}

void MqttSession::Flush() {
  while (socket_ >= 0 && sentBytes_ < out_.size()) {
    if (tls_) {
      std::size_t count = 0;
      switch (tls_->Write(out_.data() + sentBytes_, out_.size() - sentBytes_, count)) {
        case TlsStream::Result::kDone: sentBytes_ += count; continue;
        case TlsStream::Result::kWantRead:
        case TlsStream::Result::kWantWrite: return;
        case TlsStream::Result::kClosed: Down(Broker().append(": the broker closed the connection")); return;
        case TlsStream::Result::kFailed: Down(tls_->Cause()); return;
      }
    }
    const ssize_t count = RetryInterrupted(
        [&] { return ::send(socket_, out_.data() + sentBytes_, out_.size() - sentBytes_, MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (count < 0) {
      const int cause = errno;
      Down(Broker().append(cause == EPIPE ? ": the broker closed the connection" : std::string(": ").append(std::strerror(cause))));
      return;
    }
    sentBytes_ += static_cast<std::size_t>(count);
  }
  out_.clear();
  sentBytes_ = 0;
}

void MqttSession::Writable() {
  if (state_ == State::kConnecting) {
    AdvanceConnect();
  } else if (state_ == State::kHandshaking) {
    AdvanceHandshake();
  } else {
    Flush();
    if (readWaitsForWrite_ && socket_ >= 0) Readable();
  }
}

void MqttSession::Readable() {
  if (state_ == State::kConnecting) {
    AdvanceConnect();
    return;
  }
  if (state_ == State::kHandshaking) {
    AdvanceHandshake();
    return;
  }
  for (int reads = 0; reads < kMostReadsPerCall && socket_ >= 0; ++reads) {
    char chunk[kReadChunk];
    ssize_t count = 0;
    if (tls_) {
      std::size_t taken = 0;
      const TlsStream::Result result = tls_->Read(chunk, sizeof chunk, taken);
      readWaitsForWrite_ = result == TlsStream::Result::kWantWrite;
      if (result == TlsStream::Result::kWantRead || result == TlsStream::Result::kWantWrite) break;
      if (result == TlsStream::Result::kFailed) {
        Down(tls_->Cause());
        return;
      }
      count = static_cast<ssize_t>(taken);  // 0: the broker's close notice
    } else {
      count = RetryInterrupted([&] { return ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT); });
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    }
    if (count <= 0) {
      Down(Broker().append(count == 0 ? ": the broker closed the connection" : std::string(": ").append(std::strerror(errno))));
      return;
    }
    // A broker may hold its next PUBACK back until this read is acknowledged (Nagle's
    // algorithm, Mosquitto's default), which the kernel here would delay by up to 40 ms.
    AcknowledgeAtOnce(socket_);
    std::vector<mqtt::Frame> frames;
    const std::optional<mqtt::FrameError> error = reader_.Take(std::string_view(chunk, static_cast<std::size_t>(count)), frames);
    // The packets before a malformed one are served: they were whole and well formed.
    for (const mqtt::Frame& frame : frames) {
      if (socket_ < 0) return;
      Serve(frame);
    }
    if (error && socket_ >= 0) {
      Down(Broker().append(" sent ").append(mqtt::FrameErrorText(*error)));
      return;
    }
  }
  // A TLS write that had to wait for the broker's bytes goes on now.
  if (tls_ && socket_ >= 0 && sentBytes_ < out_.size()) Flush();
}

void MqttSession::Serve(const mqtt::Frame& frame) {
  if (state_ == State::kAwaitingConnack) {
    ServeConnack(frame);
    return;
  }
  pingSent_.reset();  // anything from the broker shows it is there
  if (const auto packetId = mqtt::ParsePuback(frame)) {
    Acknowledged(*packetId);
  } else if (frame.type == mqtt::PacketType::kPublish) {
    Received(frame);
  } else if (const auto suback = mqtt::ParseSuback(frame)) {
    bool granted = true;
    for (std::size_t i = 0; i < suback->codes.size() && i < settings_.subscriptions.size(); ++i) {
      if (suback->codes[i] == mqtt::kSubscriptionFailed) {
        granted = false;
        notices_.push_back({SessionNotice::Kind::kSubscriptionRefused,
                            Broker().append(" refused the subscription to ").append(settings_.subscriptions[i])});
      }
    }
    if (granted) notices_.push_back({SessionNotice::Kind::kSubscribed, std::string("subscribed at ").append(Broker())});
  } else if (!mqtt::IsPingresp(frame)) {
    Down(Broker().append(" sent a packet this client does not expect (type ")
             .append(std::to_string(static_cast<int>(frame.type)))
             .append(")"));
  }
}

void MqttSession::ServeConnack(const mqtt::Frame& frame) {
  const std::optional<mqtt::Connack> connack = mqtt::ParseConnack(frame);
  if (!connack) {
    Down(Broker().append(" answered the CONNECT with something other than a CONNACK"));
    return;
  }
  if (connack->code != static_cast<std::uint8_t>(mqtt::ConnackCode::kAccepted)) {
    Down(Broker().append(" refused the connection: ").append(mqtt::ConnackCodeText(connack->code)));
    return;
  }
  state_ = State::kConnected;
  connectedAt_ = Clock::now();
  notices_.push_back({SessionNotice::Kind::kConnected,
                      std::string("connected to ").append(Broker()).append(connack->sessionPresent ? " (session kept)" : " (new session)")});
  if (!settings_.subscriptions.empty()) Send(mqtt::EncodeSubscribe(FreePacketId(), settings_.subscriptions));
  SendMorePublishes();
}

}  // namespace scanpipe::host
