#pragma once
// The far end of a publishing run in a test: a persistent MQTT session (QoS 1) on the run's
// topic that gathers each message's id and seq, and, as an end-to-end collector does, can name
// the ids it took on their spool's acknowledgement topic. It can go off line (its session kept at
// the broker) and come back.
//
//   FieldCollector collector(broker.port(), "scans/COM1");
//   ASSERT_TRUE(collector.RunUntilSeqs(10, kPromptly));
//   EXPECT_EQ(collector.FirstArrivals(), Seqs(1, 10));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/publish/mqtt_session.h"
#include "tests/host/support/session_pump.h"

namespace scanpipe::testing {

struct CollectedField {
  std::string id;
  std::uint64_t seq;
  std::string field;
};

class FieldCollector {
 public:
  // What the collector publishes on its spool's acknowledgement topic for the messages it took: nothing (a plain
  // subscriber), or the payload made of their ids.
  using AckPayload = std::function<std::string(const std::vector<CollectedField>& taken)>;

  FieldCollector(std::uint16_t port, std::string topic, AckPayload ack = {}, std::string clientId = "collector");
  ~FieldCollector();

  // Subscribed, its session made at the broker, within `bound`.
  bool Online(std::chrono::milliseconds bound);
  void Offline();  // disconnects; the broker keeps the session and queues for it
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
  // Until `count` distinct seqs have arrived.
  bool RunUntilDistinct(std::size_t count, std::chrono::milliseconds bound);
  void RunFor(std::chrono::milliseconds span) { (void)RunUntil([] { return false; }, span); }

  const std::vector<CollectedField>& arrivals() const { return arrivals_; }
  // Each seq once, in the order of its first arrival.
  std::vector<std::uint64_t> FirstArrivals() const;
  std::size_t Distinct() const { return FirstArrivals().size(); }

 private:
  void Take();

  std::uint16_t port_;
  std::string topic_;
  AckPayload ack_;
  std::string clientId_;
  std::unique_ptr<host::MqttSession> session_;
  SessionRecord record_;
  std::size_t taken_ = 0;
  std::uint16_t nextAckId_ = 0;
  std::vector<CollectedField> arrivals_;
};

// seqs first..last, for comparing with FirstArrivals.
std::vector<std::uint64_t> Seqs(std::uint64_t first, std::uint64_t last);
// Each message's id followed by a LF, as an end-to-end collector sends them.
std::string IdLines(const std::vector<CollectedField>& taken);

}  // namespace scanpipe::testing
