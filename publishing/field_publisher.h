#pragma once
// The spool's fields on their way to the broker: one MQTT session that the halt's poll serves
// beside the serial ports. Every entry the spool holds unretired is published at QoS 1, oldest
// first (a previous run's before this run's), and retired once acknowledged: by the broker's
// PUBACK, or with end-to-end acknowledgement only when the collector names its id (by spool and
// seq) on the spool's acknowledgement topic; under ack=auto the first until a collector announces
// itself for the topic, the second from then on. A broker away holds nothing up: fields go on
// being kept in the spool and wait there. End to end, what the collector has not named is sent again after each reconnect, and after
// kCollectorPatience in which it has not named the oldest of them: a broker that dropped a
// message (no subscriber yet, a full queue) costs a re-send, not the field.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/diagnostics.h"
#include "platform/host/process/line_rate_limit.h"
#include "platform/host/process/poll_source.h"
#include "platform/host/publish/mqtt_session.h"
#include "platform/host/spool/field_message.h"
#include "platform/host/spool/spool.h"

namespace scanpipe::publishing {

// How long the oldest field awaiting the collector's word may wait for it before it goes again.
inline constexpr std::chrono::seconds kCollectorPatience{5};

struct PublisherSettings {
  host::MqttSessionSettings session;  // its subscriptions are the publisher's to set
  std::string topic;                  // expanded: {host} and {port} filled in
  bool endToEnd = false;              // retire on the collector's ids, not the broker's PUBACK
  // ack=auto: from the broker's PUBACK to the collector's ids once a collector announces itself
  // for the topic; `sawCollector` makes that lasting (false and a cause when it cannot).
  bool automatic = false;
  std::function<bool(std::string& cause)> sawCollector;
  host::MessageSource source;
  bool raw = false;  // the field's bytes as the payload, in place of the JSON message
  // A field's gs1 object (PublishSettings::gs1Object); none: no message has one.
  std::function<std::string(const std::string& field)> gs1Object;
  // Where the run's presence is kept, retained; empty: nowhere. The session's will makes it
  // offline when the connection dies.
  std::string statusTopic;
};

// What the publisher did in this run, for the run's metrics.
struct PublisherCounts {
  std::uint64_t published = 0;  // messages handed to the broker, sent again ones too
  std::uint64_t connects = 0;   // connections the broker took
};

class FieldPublisher final : public host::PollSource {
 public:
  // Publishing the spool's backlog begins with the first Serve.
  FieldPublisher(host::Spool& spool, PublisherSettings settings, platform::Diagnostics& diagnostics);

  Watch WhatToWatch() const override;
  void Serve(short revents) override;

  // An entry just appended to the spool: published as soon as those before it are.
  void Kept(const host::SpoolEntry& entry);
  bool AllRetired() const { return spool_.unretiredCount() == 0; }
  const host::MessageSource& source() const { return settings_.source; }
  const PublisherCounts& counts() const { return counts_; }
  // The run's presence: sent now when connected, and again after each connect.
  void SetStatus(std::string payload);
  // Says goodbye to the broker; what is unretired stays in the spool for the next run.
  void Close() { session_.Disconnect(); }

 private:
  void Publish(const host::SpoolEntry& entry);
  void FillFromSpool();
  void TakeNotices();
  void TakeAcknowledged();
  void TakeCollectorIds();
  void Announced(const std::string& payload);
  std::uint64_t RetireByCollector(std::uint64_t seq);  // the seq, for the spool to retire
  void SendAwaitingAgain();
  std::uint16_t NextPacketId();

  host::Spool& spool_;
  PublisherSettings settings_;
  platform::Diagnostics& diagnostics_;
  host::MqttSession session_;
  std::unordered_map<std::uint16_t, std::uint64_t> inSession_;  // packet id: the entry's seq
  std::set<std::uint64_t> seqsInSession_;
  std::set<std::uint64_t> awaitingCollector_;  // end to end: the broker has them, the collector not yet
  std::set<std::uint64_t> collectorFirst_;     // end to end: named by the collector before their PUBACK
  std::optional<Clock::time_point> resendDue_;  // end to end: when the awaited go again
  std::uint64_t oldestAwaited_ = 0;             // the wait for it began resendDue_'s span
  std::uint64_t handedUpTo_ = 0;  // the last seq given to the session in spool order
  bool backlog_ = true;           // the spool may hold entries after handedUpTo_
  std::uint16_t lastPacketId_ = 0;
  bool away_ = false;           // a broker-away line was written and no connect since
  bool everConnected_ = false;
  bool endToEnd_;  // in force now
  host::LineRateLimit skippedLines_;
  PublisherCounts counts_;
  std::string status_;
};

}  // namespace scanpipe::publishing
