#include "platform/host/publish/client_packets.h"

#include <stdexcept>

#include "platform/host/publish/mqtt_packet_type.h"
#include "platform/host/publish/remaining_length.h"

namespace scanpipe::host::mqtt {

namespace {

constexpr std::uint8_t kProtocolLevel = 4;  // 3.1.1

namespace connect_flags {
constexpr std::uint8_t kUserName = 0x80;
constexpr std::uint8_t kPassword = 0x40;
constexpr std::uint8_t kWillRetain = 0x20;
constexpr std::uint8_t kWillQos1 = 0x08;
constexpr std::uint8_t kWill = 0x04;
constexpr std::uint8_t kCleanSession = 0x02;
}  // namespace connect_flags

// High byte first, the order MQTT uses: 300 goes out as 01 2C.
void AppendWord(std::string& out, std::uint16_t word) {
  out.push_back(static_cast<char>(word >> 8));
  out.push_back(static_cast<char>(word & 0xFF));
}

void AppendString(std::string& out, const std::string& text) {
  // Checked before the cast to 16 bits, where 65,536 would become a length of 0.
  if (text.size() > kLongestString) throw std::length_error("an MQTT string longer than 65,535 bytes");
  AppendWord(out, static_cast<std::uint16_t>(text.size()));
  out.append(text);
}

std::string Packet(PacketType type, std::uint8_t lowNibble, const std::string& body) {
  // Checked on the full size, since the cast to 32 bits below could drop high bits.
  if (body.size() > kLargestRemainingLength) throw std::length_error("an MQTT packet longer than 268,435,455 bytes");
  std::string out(1, static_cast<char>((static_cast<std::uint8_t>(type) << 4) | lowNibble));
  AppendRemainingLength(out, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

}  // namespace

std::string EncodeConnect(const ConnectRequest& request) {
  std::string body;
  AppendString(body, "MQTT");
  body.push_back(static_cast<char>(kProtocolLevel));
  std::uint8_t flags = 0;
  if (request.cleanSession) flags |= connect_flags::kCleanSession;
  if (request.user) flags |= connect_flags::kUserName;
  if (request.user && request.password) flags |= connect_flags::kPassword;
  if (request.will) flags |= connect_flags::kWill | connect_flags::kWillQos1 | (request.will->retain ? connect_flags::kWillRetain : 0);
  body.push_back(static_cast<char>(flags));
  AppendWord(body, request.keepAliveSeconds);
  AppendString(body, request.clientId);
  if (request.will) {
    AppendString(body, request.will->topic);
    AppendString(body, request.will->payload);  // binary data: the same two-byte length first
  }
  if (request.user) AppendString(body, *request.user);
  if (request.user && request.password) AppendString(body, *request.password);
  return Packet(PacketType::kConnect, 0, body);
}

std::string EncodePublish(const Publish& publish) {
  std::string body;
  AppendString(body, publish.topic);
  // At QoS 0 the id is left out, as the broker would read it as payload.
  if (publish.qos > 0) AppendWord(body, publish.packetId);
  body.append(publish.payload);
  // QoS 1 with DUP gives 02 | 08 = 0A, so the first byte is 3A.
  std::uint8_t low = static_cast<std::uint8_t>(publish.qos << flags::kPublishQosShift) & flags::kPublishQosMask;
  if (publish.dup) low |= flags::kPublishDup;
  if (publish.retain) low |= flags::kPublishRetain;
  return Packet(PacketType::kPublish, low, body);
}

std::string EncodePuback(std::uint16_t packetId) {
  std::string body;
  AppendWord(body, packetId);
  return Packet(PacketType::kPuback, 0, body);
}

// The filters must not be empty: MQTT wants at least one in a SUBSCRIBE.
std::string EncodeSubscribe(std::uint16_t packetId, const std::vector<std::string>& filters) {
  std::string body;
  AppendWord(body, packetId);
  for (const std::string& filter : filters) {
    AppendString(body, filter);
    body.push_back(1);  // QoS 1
  }
  return Packet(PacketType::kSubscribe, flags::kSubscribe, body);
}

std::string EncodePingreq() { return Packet(PacketType::kPingreq, 0, {}); }
std::string EncodeDisconnect() { return Packet(PacketType::kDisconnect, 0, {}); }

}  // namespace scanpipe::host::mqtt
