#include "platform/host/publish/broker_url.h"

#include <algorithm>
#include <charconv>

#include "platform/host/publish/ack_topic.h"
#include "platform/host/publish/client_packets.h"

namespace scanpipe::host {

namespace {

constexpr std::string_view kMqtt = "mqtt://";
constexpr std::string_view kMqtts = "mqtts://";

bool HostCharacterAllowed(char c) {
  // The cast matters where char is signed: bytes above 0x7F would be negative and fail the
  // comparison with a space.
  return c != '/' && c != '?' && c != '@' && c != '[' && c != ']' && c != ':' && static_cast<unsigned char>(c) > ' ' &&
         c != '\x7F';
}

// Empty when the filter is one MQTT takes: + alone in its level, # alone in the last.
std::string FilterFault(std::string_view filter) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(filter.find('/', start), filter.size());
    const std::string_view level = filter.substr(start, end - start);
    if (level.find_first_of("+#") != std::string_view::npos && level.size() != 1) {
      return "a wildcard (+ or #) stands alone between slashes";
    }
    if (level == "#" && end != filter.size()) return "# stands only at the end of a topic filter";
    if (end == filter.size()) return {};
    start = end + 1;
  }
}

}  // namespace

std::variant<BrokerUrl, std::string> ParseBrokerUrl(std::string_view url, TopicUse use) {
  const bool tls = url.starts_with(kMqtts);
  if (!tls && !url.starts_with(kMqtt)) return std::string("a broker URL starts with mqtt:// or mqtts://");
  url.remove_prefix(tls ? kMqtts.size() : kMqtt.size());
  const std::size_t slash = url.find('/');
  if (slash == std::string_view::npos || slash + 1 == url.size()) return std::string("the broker URL names no topic (mqtt://HOST/TOPIC)");
  std::string_view authority = url.substr(0, slash);
  std::string_view topic = url.substr(slash + 1);
  BrokerAck ack = BrokerAck::kAuto;
  if (const std::size_t question = topic.rfind('?'); question != std::string_view::npos) {
    const std::string_view query = topic.substr(question + 1);
    if (query == "ack=end-to-end") ack = BrokerAck::kEndToEnd;
    else if (query == "ack=broker") ack = BrokerAck::kBroker;
    else if (query != "ack=auto") return std::string("the broker URL's query may only be ?ack=auto, ?ack=broker or ?ack=end-to-end");
    topic = topic.substr(0, question);
    if (topic.empty()) return std::string("the broker URL names no topic (mqtt://HOST/TOPIC)");
  }

  BrokerUrl result{{}, tls ? kMqttsPort : kMqttPort, std::nullopt, std::string(topic), tls, ack};
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (user.find(':') != std::string_view::npos) {
      return std::string("a password does not go in the broker URL: give it in SCANPIPE_MQTT_PASSWORD or a password file");
    }
    if (user.empty()) return std::string("the broker URL has an empty user name before its @");
    result.user = std::string(user);
    authority.remove_prefix(at + 1);
  }

  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::string("the broker's IPv6 address lacks its closing ]");
    host = authority.substr(1, close - 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty()) {
      if (!authority.starts_with(':')) return std::string("the broker's address is followed by something other than :PORT");
      port = authority.substr(1);
      if (port.empty()) return std::string("the broker URL has a colon but no port");
    }
    for (const char c : host) {
      if (c != ':' && c != '%' && c != '.' && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) {
        return std::string("the broker's IPv6 address is not one");
      }
    }
  } else {
    const std::size_t colon = authority.find(':');
    // Its last group would pass for the port.
    if (colon != authority.rfind(':')) return std::string("an IPv6 address goes in brackets: mqtt://[ADDRESS]:PORT/TOPIC");
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::string("the broker URL has a colon but no port");
    }
    for (const char c : host) {
      if (!HostCharacterAllowed(c)) return std::string("the broker's host name holds a character no host name has (an IPv6 address goes in brackets)");
    }
  }
  if (host.empty()) return std::string("the broker URL names no host");
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::string("the broker's port is not a number from 1 to 65535");
    }
    result.port = static_cast<std::uint16_t>(value);
  }
  for (const char c : topic) {
    if (use == TopicUse::kPublish && (c == '+' || c == '#')) return std::string("a topic to publish to holds no wildcard (+ or #)");
    if (c == '\0') return std::string("the topic holds a NUL");
  }
  if (use == TopicUse::kSubscribe) {
    if (std::string fault = FilterFault(topic); !fault.empty()) return fault;
  }
  // A field topic that looks like an acknowledgement would be taken for one by a collector.
  if (use == TopicUse::kPublish && (InAckTree(topic) || topic == "ack" || topic.ends_with("/ack"))) {
    return std::string("a topic to publish to does not end in /ack nor start with ").append(kAckRoot).append("/: those carry acknowledgements");
  }
  if (topic.size() > mqtt::kLongestString) return std::string("the topic is longer than MQTT's 65,535 bytes");
  result.host = std::string(host);
  return result;
}

std::string TopicLevelText(std::string_view value) {
  std::string level(value);
  for (char& c : level) {
    if (c == '.' || c == '/' || c == '+' || c == '#') c = '_';
  }
  return level;
}

std::string ExpandTopic(std::string_view topic, std::string_view host, std::string_view port) {
  std::string out;
  while (!topic.empty()) {
    if (topic.starts_with("{host}")) {
      out.append(TopicLevelText(host));
      topic.remove_prefix(6);
    } else if (topic.starts_with("{port}")) {
      out.append(TopicLevelText(port));
      topic.remove_prefix(6);
    } else {
      out.push_back(topic.front());
      topic.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace scanpipe::host
