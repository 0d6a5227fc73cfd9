#pragma once
// The packets a broker sends this client, read from a whole frame: CONNACK, PUBLISH (from a
// subscription), PUBACK, SUBACK and PINGRESP. Nothing comes back for a frame that does not hold
// what its type requires, or holds more.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/publish/client_packets.h"
#include "platform/host/publish/mqtt_packet_type.h"

namespace scanpipe::host::mqtt {

// CONNACK's return codes.
enum class ConnackCode : std::uint8_t {
  kAccepted = 0,
  kUnacceptableProtocolVersion = 1,
  kIdentifierRejected = 2,
  kServerUnavailable = 3,
  kBadUserNameOrPassword = 4,
  kNotAuthorized = 5,
};
// What a refusal means, for the diagnostic line: "the broker refused the connection: ...".
std::string ConnackCodeText(std::uint8_t code);

struct Connack {
  bool sessionPresent;
  std::uint8_t code;
  friend bool operator==(const Connack&, const Connack&) = default;
};
std::optional<Connack> ParseConnack(const Frame& frame);

std::optional<Publish> ParsePublish(const Frame& frame);
std::optional<std::uint16_t> ParsePuback(const Frame& frame);

inline constexpr std::uint8_t kSubscriptionFailed = 0x80;
struct Suback {
  std::uint16_t packetId;
  std::vector<std::uint8_t> codes;  // the QoS granted to each filter, or kSubscriptionFailed
  friend bool operator==(const Suback&, const Suback&) = default;
};
std::optional<Suback> ParseSuback(const Frame& frame);

bool IsPingresp(const Frame& frame);

}  // namespace scanpipe::host::mqtt
