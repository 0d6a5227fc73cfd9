#include "platform/host/publish/mqtt_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/process/drain_until_closed.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/retry_interrupted.h"
#include "platform/host/publish/broker_packets.h"
#include "platform/host/publish/client_packets.h"
#include "platform/host/publish/remaining_length.h"

namespace scanpipe::host {

namespace {
constexpr std::size_t kReadChunk = 16384;
constexpr int kMostReadsPerCall = 16;  // a broker that floods us still lets the poll serve the others
}  // namespace

MqttSession::MqttSession(MqttSessionSettings settings)
    : settings_(std::move(settings)),
      nextAttempt_(Clock::now()),
      pause_(settings_.firstPause),
      reader_(settings_.largestPacket) {}

MqttSession::~MqttSession() {
  if (socket_ >= 0) ::close(socket_);
}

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
  state_ = State::kWaiting;
  nextAttempt_ = Clock::now() + pause_;
  pause_ = std::min(pause_ * 2, settings_.longestPause);
  notices_.push_back({SessionNotice::Kind::kDown, std::move(cause)});
}

void MqttSession::Send(const std::string& packet) {
  out_.append(packet);
  lastSent_ = Clock::now();
  Flush();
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
  pause_ = settings_.firstPause;
  notices_.push_back({SessionNotice::Kind::kConnected,
                      std::string("connected to ").append(Broker()).append(connack->sessionPresent ? " (session kept)" : " (new session)")});
  if (!settings_.subscriptions.empty()) Send(mqtt::EncodeSubscribe(FreePacketId(), settings_.subscriptions));
  SendMorePublishes();
}

void MqttSession::SendMorePublishes() {
  while (state_ == State::kConnected && sentNow_ < pending_.size() && sentNow_ < settings_.window) {
    Pending& next = pending_[sentNow_];
    mqtt::Publish publish{next.topic, next.payload, 1, next.sentBefore, false, next.packetId};
    next.sentBefore = true;
    ++sentNow_;
    Send(mqtt::EncodePublish(publish));
  }
}

void MqttSession::Acknowledged(std::uint16_t packetId) {
  const auto sent = pending_.begin() + static_cast<std::ptrdiff_t>(sentNow_);
  const auto found = std::find_if(pending_.begin(), sent, [&](const Pending& p) { return p.packetId == packetId; });
  if (found == sent) return;  // not one in flight: a late answer to a re-sent packet
  pending_.erase(found);
  --sentNow_;
  acknowledged_.push_back(packetId);
  SendMorePublishes();
}

void MqttSession::Received(const mqtt::Frame& frame) {
  std::optional<mqtt::Publish> publish = mqtt::ParsePublish(frame);
  // Subscriptions are at QoS 1: a broker sends nothing higher.
  if (!publish || publish->qos > 1) {
    Down(Broker().append(" sent a malformed PUBLISH"));
    return;
  }
  const std::uint16_t packetId = publish->qos == 1 ? publish->packetId : 0;
  received_.push_back({std::move(publish->topic), std::move(publish->payload), publish->dup, packetId});
  if (packetId == 0) return;
  // Held, the PUBACK waits for the owner, who may have to make the message durable first: once
  // the broker has it, the broker drops the message.
  if (settings_.holdAcknowledgements) unconfirmed_.push_back(packetId);
  else Send(mqtt::EncodePuback(packetId));
}

std::uint16_t MqttSession::FreePacketId() const {
  std::vector<bool> used(65'536, false);
  for (const Pending& p : pending_) used[p.packetId] = true;
  for (std::size_t id = 1; id < used.size(); ++id) {
    if (!used[id]) return static_cast<std::uint16_t>(id);
  }
  return 1;  // all in flight: a SUBACK is still told from a PUBACK by its type
}

bool MqttSession::Publish(std::string topic, std::string payload, std::uint16_t packetId) {
  if (packetId == 0 || state_ == State::kClosed) return false;
  if (topic.size() > mqtt::kLongestString) return false;
  if (2 + topic.size() + 2 + payload.size() > mqtt::kLargestRemainingLength) return false;
  if (std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.packetId == packetId; })) return false;
  pending_.push_back({packetId, std::move(topic), std::move(payload), false});
  SendMorePublishes();
  return true;
}

void MqttSession::PublishRetained(const std::string& topic, const std::string& payload) {
  if (state_ != State::kConnected || topic.size() > mqtt::kLongestString) return;
  if (2 + topic.size() + payload.size() > mqtt::kLargestRemainingLength) return;
  Send(mqtt::EncodePublish({.topic = topic, .payload = payload, .qos = 0, .retain = true}));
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

std::vector<std::uint16_t> MqttSession::TakeAcknowledged() { return std::exchange(acknowledged_, {}); }
std::vector<ReceivedMessage> MqttSession::TakeReceived() {
  std::vector<ReceivedMessage> messages = TakeReceivedHeld();
  AcknowledgeTaken();
  return messages;
}

std::vector<ReceivedMessage> MqttSession::TakeReceivedHeld() {
  taken_.insert(taken_.end(), unconfirmed_.begin(), unconfirmed_.end());
  unconfirmed_.clear();
  return std::exchange(received_, {});
}

void MqttSession::AcknowledgeTaken() {
  // In the order received, as MQTT asks; Send may lose the connection, which clears the list.
  const std::vector<std::uint16_t> ids = std::exchange(taken_, {});
  for (const std::uint16_t id : ids) {
    if (state_ != State::kConnected) return;
    Send(mqtt::EncodePuback(id));
  }
}
std::vector<SessionNotice> MqttSession::TakeNotices() { return std::exchange(notices_, {}); }

}  // namespace scanpipe::host
