#pragma once
// Where fields are published, as the user names it: mqtt://[USER@]HOST[:PORT]/TOPIC, or mqtts://
// for MQTT over TLS. HOST is a name, an IPv4 address or an IPv6 address in brackets; PORT
// defaults to 1883 (8883 over TLS); a query after the topic may say ?ack=auto, ?ack=broker or
// ?ack=end-to-end. The topic keeps
// its case and may hold {host} and {port}, filled in by ExpandTopic. A password never goes in the
// URL, where the process list and shell history would show it: the caller reads it from the
// environment or a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace scanpipe::host {

inline constexpr std::uint16_t kMqttPort = 1883;
inline constexpr std::uint16_t kMqttsPort = 8883;

// A topic to publish to holds no wildcard; a subscription's filter may hold + and # as MQTT
// places them (a whole level; # only as the last).
enum class TopicUse : std::uint8_t { kPublish, kSubscribe };

// What retires a field: the broker's PUBACK (?ack=broker), the collector naming its id on the
// spool's acknowledgement topic (?ack=end-to-end, see ack_topic.h), or, the default
// (?ack=auto), the collector's word once a collector has announced itself for the topic.
enum class BrokerAck : std::uint8_t { kBroker, kEndToEnd, kAuto };

struct BrokerUrl {
  std::string host;  // without the brackets
  std::uint16_t port;
  std::optional<std::string> user;
  std::string topic;
  bool tls = false;
  BrokerAck ack = BrokerAck::kAuto;
  friend bool operator==(const BrokerUrl&, const BrokerUrl&) = default;
};

// The address, or the reason it is refused, as one line for the user. The reason never repeats
// what stood between the user and the @, which may be a password.
std::variant<BrokerUrl, std::string> ParseBrokerUrl(std::string_view url, TopicUse use = TopicUse::kPublish);

// A name made one topic level that every broker keeps as it is: each ".", "/", "+" and "#" made
// "_" (RabbitMQ turns "." into "/", and the others are MQTT's level separator and wildcards).
std::string TopicLevelText(std::string_view value);

// The topic with each {host} and {port} replaced by TopicLevelText of the value.
std::string ExpandTopic(std::string_view topic, std::string_view host, std::string_view port);

}  // namespace scanpipe::host
