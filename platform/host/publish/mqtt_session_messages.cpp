// The session's messages: the publishes in flight in the caller's order, the window, their
// acknowledgements, and the messages received with their PUBACKs, at once or held for the owner.
#include "platform/host/publish/mqtt_session.h"

#include <algorithm>
#include <utility>

#include "platform/host/publish/broker_packets.h"
#include "platform/host/publish/client_packets.h"
#include "platform/host/publish/remaining_length.h"

namespace scanpipe::host {

void MqttSession::SendMorePublishes() {
  while (state_ == State::kConnected && sentNow_ < pending_.size() && sentNow_ < settings_.window) {
    Pending& next = pending_[sentNow_];
    mqtt::Publish publish{next.topic, next.payload, 1, next.sentBefore, next.retain, next.packetId};
    next.sentBefore = true;
    ++sentNow_;
    // Left for the socket's next turn (WantsWrite), so that the publishes made ready together
    // go in one send, not one each.
    Queue(mqtt::EncodePublish(publish));
  }
}

void MqttSession::Acknowledged(std::uint16_t packetId) {
  const auto sent = pending_.begin() + static_cast<std::ptrdiff_t>(sentNow_);
  const auto found = std::find_if(pending_.begin(), sent, [&](const Pending& p) { return p.packetId == packetId; });
  if (found == sent) return;  // not one in flight: a late answer to a re-sent packet
  pendingIds_[packetId] = false;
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
  if (frame.dropped != 0) {
    // Refused, it would come again at every connect, ahead of everything after it.
    notices_.push_back({SessionNotice::Kind::kSkipped,
                        std::string("a message of ")
                            .append(std::to_string(frame.body.size() + frame.dropped))
                            .append(" bytes on ")
                            .append(publish->topic)
                            .append(" is longer than the ")
                            .append(std::to_string(settings_.largestPacket))
                            .append(" bytes this client takes: acknowledged and skipped")});
  } else {
    received_.push_back({std::move(publish->topic), std::move(publish->payload), publish->dup, packetId});
  }
  if (packetId != 0) Confirm(packetId);
}

void MqttSession::Confirm(std::uint16_t packetId) {
  // Held, the PUBACK waits for the owner, who may have to make the message durable first: once
  // the broker has it, the broker drops the message. A skipped one waits in line too, since
  // PUBACKs go in the order the messages came.
  if (settings_.holdAcknowledgements) unconfirmed_.push_back(packetId);
  else Send(mqtt::EncodePuback(packetId));
}

std::uint16_t MqttSession::FreePacketId() const {
  for (std::size_t id = 1; id < pendingIds_.size(); ++id) {
    if (!pendingIds_[id]) return static_cast<std::uint16_t>(id);
  }
  return 1;  // all in flight: a SUBACK is still told from a PUBACK by its type
}

bool MqttSession::Publish(std::string topic, std::string payload, std::uint16_t packetId, bool retain) {
  if (packetId == 0 || state_ == State::kClosed) return false;
  if (topic.size() > mqtt::kLongestString) return false;
  if (2 + topic.size() + 2 + payload.size() > mqtt::kLargestRemainingLength) return false;
  if (pendingIds_[packetId]) return false;
  pendingIds_[packetId] = true;
  pending_.push_back({packetId, std::move(topic), std::move(payload), false, retain});
  SendMorePublishes();
  return true;
}

void MqttSession::PublishRetained(const std::string& topic, const std::string& payload) {
  if (state_ != State::kConnected || topic.size() > mqtt::kLongestString) return;
  if (2 + topic.size() + payload.size() > mqtt::kLargestRemainingLength) return;
  Send(mqtt::EncodePublish({.topic = topic, .payload = payload, .qos = 0, .retain = true}));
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
  // In the order received, as MQTT asks.
  const std::vector<std::uint16_t> ids = std::exchange(taken_, {});
  if (ids.empty() || state_ != State::kConnected) return;
  for (const std::uint16_t id : ids) Queue(mqtt::EncodePuback(id));
  Flush();  // one send for the round's PUBACKs (and what was queued before them)
}

}  // namespace scanpipe::host
