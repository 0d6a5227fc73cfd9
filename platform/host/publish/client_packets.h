#pragma once
// The packets this client sends, encoded whole: CONNECT, PUBLISH, PUBACK, SUBSCRIBE, PINGREQ and
// DISCONNECT. Strings longer than MQTT's 65,535 bytes, or a packet over its largest length, throw
// std::length_error: the session checks what callers hand it before it gets here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scanpipe::host::mqtt {

inline constexpr std::size_t kLongestString = 65'535;

// What the broker publishes for us when the connection dies without our DISCONNECT.
struct Will {
  std::string topic;
  std::string payload;
  bool retain = true;  // at QoS 1
  friend bool operator==(const Will&, const Will&) = default;
};

struct ConnectRequest {
  std::string clientId;
  bool cleanSession = false;  // false: the broker keeps the session and its queue across connects
  std::uint16_t keepAliveSeconds = 0;
  std::optional<std::string> user;
  std::optional<std::string> password;  // sent only with a user, as 3.1.1 requires
  std::optional<Will> will;
};
std::string EncodeConnect(const ConnectRequest& request);

struct Publish {
  std::string topic;
  std::string payload;
  std::uint8_t qos = 1;
  bool dup = false;
  bool retain = false;
  std::uint16_t packetId = 0;  // only with QoS 1 or 2
  friend bool operator==(const Publish&, const Publish&) = default;
};
std::string EncodePublish(const Publish& publish);

std::string EncodePuback(std::uint16_t packetId);
// Every filter at QoS 1.
std::string EncodeSubscribe(std::uint16_t packetId, const std::vector<std::string>& filters);
std::string EncodePingreq();
std::string EncodeDisconnect();

}  // namespace scanpipe::host::mqtt
