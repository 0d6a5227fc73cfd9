/*
 * Turns a whole frame into a typed value, or into nothing when its type, flags, length or contents
 * do not fit. The parsers share no state and each checks the type itself, so a frame of another
 * kind is simply refused. Lengths are checked ahead of each read of the body, because WordAt does
 * no check of its own.
 */
#include "platform/host/publish/broker_packets.h"

namespace scanpipe::host::mqtt {

namespace {

std::uint16_t WordAt(const std::string& body, std::size_t at) {
  // High byte first: 01 F4 gives 500. The unsigned casts keep a byte of 0x80 or more from being
  // sign-extended into the other half.
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(body[at]) << 8) | static_cast<std::uint8_t>(body[at + 1]));
}

}  // namespace

std::string ConnackCodeText(std::uint8_t code) {
  // The enum has a fixed underlying type, so casting an unlisted code is valid; 9 matches no case
  // and becomes "return code 9".
  switch (static_cast<ConnackCode>(code)) {
    case ConnackCode::kAccepted: return "accepted";
    case ConnackCode::kUnacceptableProtocolVersion: return "it does not speak MQTT 3.1.1";
    case ConnackCode::kIdentifierRejected: return "it rejects the client id";
    case ConnackCode::kServerUnavailable: return "the MQTT service is unavailable";
    case ConnackCode::kBadUserNameOrPassword: return "bad user name or password";
    case ConnackCode::kNotAuthorized: return "not authorised";
  }
  return std::string("return code ").append(std::to_string(code));
}

std::optional<Connack> ParseConnack(const Frame& frame) {
  if (frame.type != PacketType::kConnack || frame.flags != 0 || frame.body.size() != 2) return std::nullopt;
  const auto acknowledge = static_cast<std::uint8_t>(frame.body[0]);
  if ((acknowledge & 0xFE) != 0) return std::nullopt;  // bits 7-1 are reserved
  return Connack{(acknowledge & 0x01) != 0, static_cast<std::uint8_t>(frame.body[1])};
}

std::optional<Publish> ParsePublish(const Frame& frame) {
  if (frame.type != PacketType::kPublish) return std::nullopt;
  Publish publish;
  publish.qos = (frame.flags & flags::kPublishQosMask) >> flags::kPublishQosShift;
  publish.dup = (frame.flags & flags::kPublishDup) != 0;
  publish.retain = (frame.flags & flags::kPublishRetain) != 0;
  // MQTT has no QoS 3, and a QoS 0 message is never sent again, so it cannot be marked as a
  // duplicate.
  if (publish.qos == 3 || (publish.qos == 0 && publish.dup)) return std::nullopt;
  const std::string& body = frame.body;
  if (body.size() < 2) return std::nullopt;
  const std::size_t topicLength = WordAt(body, 0);
  // Offset just past the topic. For topic "a/b" at QoS 1 it is 5: the packet id takes bytes 5 and
  // 6, and the payload starts at 7.
  std::size_t at = 2 + topicLength;
  if (body.size() < at) return std::nullopt;
  publish.topic = body.substr(2, topicLength);
  if (publish.qos > 0) {
    if (body.size() < at + 2) return std::nullopt;
    publish.packetId = WordAt(body, at);
    // MQTT reserves packet id 0, so it could not be acknowledged.
    if (publish.packetId == 0) return std::nullopt;
    at += 2;
  }
  // An offset equal to the body's size is valid here and gives an empty payload.
  publish.payload = body.substr(at);
  return publish;
}

std::optional<std::uint16_t> ParsePuback(const Frame& frame) {
  if (frame.type != PacketType::kPuback || frame.flags != 0 || frame.body.size() != 2) return std::nullopt;
  return WordAt(frame.body, 0);
}

std::optional<Suback> ParseSuback(const Frame& frame) {
  // Two bytes of packet id and at least one return code.
  if (frame.type != PacketType::kSuback || frame.flags != 0 || frame.body.size() < 3) return std::nullopt;
  Suback suback{WordAt(frame.body, 0), {}};
  for (std::size_t at = 2; at < frame.body.size(); ++at) {
    const auto code = static_cast<std::uint8_t>(frame.body[at]);
    // One code outside 0, 1, 2 and 0x80 refuses the whole packet. Accepted codes keep their order,
    // which is what ties each to its filter.
    if (code > 2 && code != kSubscriptionFailed) return std::nullopt;
    suback.codes.push_back(code);
  }
  return suback;
}

bool IsPingresp(const Frame& frame) {
  return frame.type == PacketType::kPingresp && frame.flags == 0 && frame.body.empty();
}

}  // namespace scanpipe::host::mqtt
