// The session's connection: the attempts and their pauses, the TLS handshake, the CONNECT, the
// keep-alive, the loss and the goodbye. The bytes on the wire are in mqtt_session_stream.cpp, the
// publishes in flight and the messages received in mqtt_session_messages.cpp.
#include "platform/host/publish/mqtt_session.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/host/process/drain_until_closed.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/publish/client_packets.h"

namespace scanpipe::host {

// nextAttempt_ starts at the present time, so the first Tick connects without a pause.
MqttSession::MqttSession(MqttSessionSettings settings)
    : settings_(std::move(settings)),
      nextAttempt_(Clock::now()),
      pause_(settings_.firstPause),
      reader_(settings_.largestPacket) {}

MqttSession::~MqttSession() {
  if (socket_ >= 0) ::close(socket_);
}

// An IPv6 address is bracketed to keep its colons apart from the port's: host ::1 and port 1883
// give [::1]:1883.
std::string MqttSession::Broker() const {
  const bool ipv6 = settings_.host.find(':') != std::string::npos;
  return std::string("the broker at ")
      .append(ipv6 ? "[" : "")
      .append(settings_.host)
      .append(ipv6 ? "]:" : ":")
      .append(std::to_string(settings_.port));
}

MqttSession::Clock::time_point MqttSession::NextTick() const {
  switch (state_) {
    case State::kWaiting: return nextAttempt_;
    case State::kConnecting: return connect_->Deadline();
    case State::kHandshaking:
    case State::kAwaitingConnack: return connackDue_;
    case State::kConnected:
      if (tls_ && tls_->Buffered()) return Clock::now();  // read already, so the poll cannot report it
      if (pingSent_) return *pingSent_ + settings_.answerBound;
      if (settings_.keepAlive.count() == 0) return Clock::time_point::max();  // no keep-alive asked for
      return lastSent_ + settings_.keepAlive;
    case State::kClosed: break;
  }
  return Clock::time_point::max();
}

void MqttSession::Tick() {
  const Clock::time_point now = Clock::now();
  switch (state_) {
    case State::kWaiting:
      if (now >= nextAttempt_) Connect();
      break;
    case State::kConnecting: AdvanceConnect(); break;
    case State::kHandshaking:
      if (now >= connackDue_) {
        Down(Broker().append(" did not finish the TLS handshake within ")
                 .append(std::to_string(settings_.answerBound.count()))
                 .append(" ms"));
      }
      break;
    case State::kAwaitingConnack:
      if (now >= connackDue_) {
        Down(Broker().append(" did not answer the CONNECT within ")
                 .append(std::to_string(settings_.answerBound.count()))
                 .append(" ms"));
      }
      break;
    case State::kConnected:
      if (tls_ && tls_->Buffered()) Readable();
      if (state_ != State::kConnected) break;
      if (pingSent_ && now >= *pingSent_ + settings_.answerBound) {
        Down(Broker().append(" did not answer a ping within ").append(std::to_string(settings_.answerBound.count())).append(" ms"));
      } else if (!pingSent_ && settings_.keepAlive.count() != 0 && now >= lastSent_ + settings_.keepAlive) {
        Send(mqtt::EncodePingreq());
        pingSent_ = now;
      }
      break;
    case State::kClosed: break;
  }
}

void MqttSession::Connect() {
  connect_ = std::make_unique<BrokerConnect>(settings_.host, settings_.port, Broker(), settings_.answerBound);
  state_ = State::kConnecting;
  AdvanceConnect();
}

void MqttSession::AdvanceConnect() {
  switch (connect_->Advance()) {
    case BrokerConnect::Step::kUnderWay: return;
    case BrokerConnect::Step::kFailed: {
      connect_.reset();
      // The session handles its own failures: the note is taken here, not left for a later error.
      const std::optional<std::string> cause = FailureCause();
      ClearFailureCause();
      Down(cause.value_or(Broker().append(": cannot connect")));
      return;
    }
    case BrokerConnect::Step::kConnected: break;
  }
  socket_ = connect_->TakeSocket();
  connect_.reset();
  if (!settings_.tls) {
    SendConnect();
    return;
  }
  if (!tlsClient_) tlsClient_ = TlsClient::Make(settings_.caFile);
  if (!tlsClient_) {
    const std::optional<std::string> cause = FailureCause();
    ClearFailureCause();
    Down(Broker().append(": ").append(cause.value_or("TLS cannot be used")));
    return;
  }
  std::string cause;
  tls_ = tlsClient_->Start(socket_, settings_.host, Broker(), cause);
  if (!tls_) {
    Down(cause);
    return;
  }
  state_ = State::kHandshaking;
  connackDue_ = Clock::now() + settings_.answerBound;
  AdvanceHandshake();
}

void MqttSession::AdvanceHandshake() {
  switch (tls_->Handshake()) {
    case TlsStream::Result::kWantRead:
    case TlsStream::Result::kWantWrite: return;
    case TlsStream::Result::kDone: SendConnect(); return;
    case TlsStream::Result::kClosed: Down(Broker().append(": the broker closed the connection during the TLS handshake")); return;
    case TlsStream::Result::kFailed: Down(tls_->Cause()); return;
  }
}

void MqttSession::SendConnect() {
  reader_ = mqtt::FrameReader(settings_.largestPacket);
  state_ = State::kAwaitingConnack;
  connackDue_ = Clock::now() + settings_.answerBound;
  mqtt::ConnectRequest request;
  request.clientId = settings_.clientId;
  request.cleanSession = settings_.cleanSession;
  request.will = settings_.will;
  request.keepAliveSeconds = static_cast<std::uint16_t>(std::min<std::chrono::seconds::rep>(settings_.keepAlive.count(), 65535));
  request.user = settings_.user;
  request.password = settings_.password;
  Send(mqtt::EncodeConnect(request));
}

int MqttSession::Descriptor() const {
  if (connect_) return connect_->Descriptor();
  return socket_;
}

bool MqttSession::WantsWrite() const {
  if (connect_) return connect_->WantsWrite();
  if (state_ == State::kHandshaking) return tls_->WantsWrite();
  return socket_ >= 0 && (sentBytes_ < out_.size() || readWaitsForWrite_);
}

void MqttSession::Down(std::string cause) {
  tls_.reset();
  readWaitsForWrite_ = false;
  unconfirmed_.clear();
  taken_.clear();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  out_.clear();
  sentBytes_ = 0;
  sentNow_ = 0;
  pingSent_.reset();
  if (state_ == State::kConnected && Clock::now() - connectedAt_ >= settings_.steadyAfter) pause_ = settings_.firstPause;
  state_ = State::kWaiting;
  nextAttempt_ = Clock::now() + pause_;
  pause_ = std::min(pause_ * 2, settings_.longestPause);
  notices_.push_back({SessionNotice::Kind::kDown, std::move(cause)});
}

void MqttSession::Disconnect() {
  connect_.reset();
  if (state_ == State::kConnected) Send(mqtt::EncodeDisconnect());
  if (tls_ && socket_ >= 0) tls_->Close();
  tls_.reset();
  if (socket_ >= 0) {
    // The broker's last packets read before the close, or the kernel resets the connection and
    // the broker may drop our last PUBACKs with it, and send those messages again.
    const auto bound = std::min<std::chrono::milliseconds>(settings_.answerBound, kCloseBound);
    DrainUntilClosed(socket_, MonotonicMilliseconds() + static_cast<long>(bound.count()));
    ::close(socket_);
  }
  socket_ = -1;
  state_ = State::kClosed;
}

std::vector<SessionNotice> MqttSession::TakeNotices() { return std::exchange(notices_, {}); }

}  // namespace scanpipe::host
