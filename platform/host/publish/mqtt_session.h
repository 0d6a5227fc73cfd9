#pragma once
// A connection to an MQTT 3.1.1 broker that the halt's poll drives, one source among the others:
// the owner polls Descriptor() (for writing too while WantsWrite()), calls Readable, Writable as
// the poll reports and Tick once NextTick() has passed. None of them waits: the name lookup and
// the TCP connect of an attempt are steps the poll reports too, so a broker away never holds the
// owner's other sources.
//
// Publishes go at QoS 1 in the order given and stay until the broker acknowledges them. A lost
// connection is reported and made again after a growing pause; every publish not acknowledged
// then goes again, in order, with DUP set where it had been sent before. The session is a
// persistent one (clean session off), so the broker keeps the subscriptions and what is queued
// for them while the client is away.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/publish/broker_connect.h"
#include "platform/host/publish/broker_url.h"
#include "platform/host/publish/client_packets.h"
#include "platform/host/publish/frame_reader.h"
#include "platform/host/publish/tls_stream.h"

namespace scanpipe::host {

struct MqttSessionSettings {
  std::string host;
  std::uint16_t port = kMqttPort;
  // MQTT over TLS (mqtts://): the broker's certificate verified for `host` against the system's
  // CA store, or against caFile alone when given; libssl is loaded at the first attempt.
  bool tls = false;
  std::optional<std::string> caFile;
  std::string clientId;  // not empty: a persistent session needs a name
  std::optional<std::string> user;
  std::optional<std::string> password;  // from the caller's environment or file; never shown
  std::chrono::seconds keepAlive{30};  // 0: no pings, and the broker drops no idle connection
  // The name lookup and TCP connect, then the CONNACK, then the answer to a ping: each within this.
  std::chrono::milliseconds answerBound{4000};
  std::chrono::milliseconds firstPause{250};  // before the next attempt, doubled up to longestPause
  std::chrono::milliseconds longestPause{16000};
  // The pause goes back to firstPause only after a connection that stayed up this long: a broker
  // that takes the CONNECT and then drops it is not hammered.
  std::chrono::milliseconds steadyAfter{30000};
  std::vector<std::string> subscriptions;  // topic filters, at QoS 1, made again on each connect
  // A message received is acknowledged to the broker at once, or, held, only when the owner has
  // taken it (TakeReceivedHeld) and says it is durable (AcknowledgeTaken). Held PUBACKs come
  // later, so the broker's queue for this client runs longer (Mosquitto's max_queued_messages).
  bool holdAcknowledgements = false;
  // Publishes sent and not acknowledged, at most: enough that a broker's round trip does not
  // pace a burst, its PUBACKs read back many to a read.
  std::size_t window = 512;
  std::size_t largestPacket = 1 << 20;     // of what the broker sends
  std::optional<mqtt::Will> will;          // published by the broker when the connection dies
  bool cleanSession = false;               // true: nothing kept at the broker once we leave
};

struct ReceivedMessage {
  std::string topic;
  std::string payload;
  bool dup;
  std::uint16_t packetId = 0;  // 0 for a QoS 0 message
  friend bool operator==(const ReceivedMessage&, const ReceivedMessage&) = default;
};

struct SessionNotice {
  enum class Kind : std::uint8_t {
    kConnected,            // the broker took the CONNECT
    kDown,                 // no connection, or one lost or refused; another attempt follows
    kSubscribed,           // the broker granted every filter: what is published from now on comes
    kSubscriptionRefused,  // the broker would not subscribe a filter
    kSkipped,              // a message longer than largestPacket: acknowledged, not handed over
  };
  Kind kind;
  std::string text;  // one line for the diagnostics, naming the broker and the cause
};

class MqttSession {
 public:
  using Clock = std::chrono::steady_clock;

  // The first attempt is made by the first Tick.
  explicit MqttSession(MqttSessionSettings settings);
  ~MqttSession();
  MqttSession(const MqttSession&) = delete;
  MqttSession& operator=(const MqttSession&) = delete;

  int Descriptor() const;  // -1 between attempts; it changes from one step of an attempt to the next
  bool WantsWrite() const;
  Clock::time_point NextTick() const;
  bool Connected() const { return state_ == State::kConnected; }

  void Readable();
  void Writable();
  void Tick();

  // Queues a QoS 1 PUBLISH. False, and nothing queued, for packet id 0, an id still waiting for
  // its acknowledgement, or a topic or packet longer than MQTT allows.
  // `retain`: the broker keeps the message for every later subscriber (an announcement).
  [[nodiscard]] bool Publish(std::string topic, std::string payload, std::uint16_t packetId, bool retain = false);
  // A retained message at QoS 0, sent now if connected and dropped if not: for a state the
  // owner says again after each connect (its presence), where only the latest counts.
  void PublishRetained(const std::string& topic, const std::string& payload);
  std::size_t Unacknowledged() const { return pending_.size(); }

  // Says goodbye to the broker (DISCONNECT, as far as the socket takes it at once), waits up to
  // kCloseBound for the broker to close its end, and closes; no further attempt is made. What is
  // not acknowledged stays with the caller's spool.
  void Disconnect();
  static constexpr std::chrono::milliseconds kCloseBound{1000};

  // What happened since the last call, oldest first.
  std::vector<std::uint16_t> TakeAcknowledged();
  // The messages received; held ones (holdAcknowledgements) are acknowledged as they are handed
  // over.
  std::vector<ReceivedMessage> TakeReceived();
  // With holdAcknowledgements: the broker hears of those taken only at AcknowledgeTaken, which
  // the owner calls once it has made them durable; a crash in between leaves them with the
  // broker, which sends them again. Those taken on a connection since lost are not acknowledged:
  // the broker sends them again.
  std::vector<ReceivedMessage> TakeReceivedHeld();
  void AcknowledgeTaken();
  std::vector<SessionNotice> TakeNotices();

 private:
  enum class State : std::uint8_t { kWaiting, kConnecting, kHandshaking, kAwaitingConnack, kConnected, kClosed };
  struct Pending {
    std::uint16_t packetId;
    std::string topic;
    std::string payload;
    bool sentBefore;  // on an earlier connection, or earlier on this one: a re-send carries DUP
    bool retain;
  };

  void Connect();
  void AdvanceConnect();
  void AdvanceHandshake();
  void SendConnect();
  void Down(std::string cause);
  void Send(const std::string& packet);   // queued and flushed at once
  void Queue(const std::string& packet);  // for the next Flush
  void Flush();
  void SendMorePublishes();
  void Serve(const mqtt::Frame& frame);
  void ServeConnack(const mqtt::Frame& frame);
  void Acknowledged(std::uint16_t packetId);
  void Received(const mqtt::Frame& frame);
  void Confirm(std::uint16_t packetId);
  std::uint16_t FreePacketId() const;
  std::string Broker() const;

  MqttSessionSettings settings_;
  State state_ = State::kWaiting;
  std::unique_ptr<TlsClient> tlsClient_;  // made at the first attempt over TLS
  std::unique_ptr<TlsStream> tls_;        // on socket_, from the TCP connect on
  bool readWaitsForWrite_ = false;        // libssl's read needs the socket writable first
  int socket_ = -1;
  std::unique_ptr<BrokerConnect> connect_;  // while an attempt is under way
  Clock::time_point nextAttempt_;
  std::chrono::milliseconds pause_;
  Clock::time_point connackDue_{};  // and, before it, the end of the TLS handshake
  Clock::time_point lastSent_{};
  Clock::time_point connectedAt_{};
  std::optional<Clock::time_point> pingSent_;
  mqtt::FrameReader reader_;
  std::string out_;  // packets not yet taken by the socket, from sentBytes_ on
  std::size_t sentBytes_ = 0;
  std::deque<Pending> pending_;  // in the caller's order
  std::vector<bool> pendingIds_ = std::vector<bool>(65'536, false);  // the packet ids in pending_
  std::size_t sentNow_ = 0;      // pending_'s first entries sent on this connection
  std::vector<std::uint16_t> acknowledged_;
  std::vector<ReceivedMessage> received_;
  std::vector<std::uint16_t> unconfirmed_;  // QoS 1 messages in received_, to acknowledge when taken
  std::vector<std::uint16_t> taken_;        // taken held, to acknowledge at AcknowledgeTaken
  std::vector<SessionNotice> notices_;
};

}  // namespace scanpipe::host
