#pragma once
// The control packet types of MQTT 3.1.1, as the high nibble of a packet's first byte.

#include <cstdint>
#include <string>

namespace scanpipe::host::mqtt {

enum class PacketType : std::uint8_t {
  kConnect = 1,
  kConnack = 2,
  kPublish = 3,
  kPuback = 4,
  kPubrec = 5,
  kPubrel = 6,
  kPubcomp = 7,
  kSubscribe = 8,
  kSuback = 9,
  kUnsubscribe = 10,
  kUnsuback = 11,
  kPingreq = 12,
  kPingresp = 13,
  kDisconnect = 14,
};

// The low nibble of the first byte.
namespace flags {
constexpr std::uint8_t kPublishDup = 0x08;     // a re-send of a packet the other end may have
constexpr std::uint8_t kPublishQosMask = 0x06;  // QoS in bits 2 and 1
constexpr std::uint8_t kPublishQosShift = 1;
constexpr std::uint8_t kPublishRetain = 0x01;
constexpr std::uint8_t kSubscribe = 0x02;  // SUBSCRIBE, UNSUBSCRIBE and PUBREL must carry 0010
}  // namespace flags

// A whole packet as the reader took it: its type, the low nibble and what follows the length.
struct Frame {
  PacketType type;
  std::uint8_t flags;
  std::string body;
  // A PUBLISH longer than the reader takes keeps only its head (topic and packet id); this many
  // bytes of its payload were read and not kept.
  std::uint32_t dropped = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace scanpipe::host::mqtt
