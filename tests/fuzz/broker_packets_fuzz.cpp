// Any frame a broker may send: read as each packet it could be; a PUBLISH or PUBACK read from it,
// encoded again, is the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/publish/broker_packets.h"
#include "platform/host/publish/client_packets.h"
#include "platform/host/publish/frame_reader.h"

namespace {
namespace mqtt = scanpipe::host::mqtt;

mqtt::Frame FrameOf(const std::string& packet) {
  std::vector<mqtt::Frame> frames;
  mqtt::FrameReader reader(1 << 20);
  if (reader.Take(packet, frames) || frames.size() != 1) std::abort();
  return frames[0];
}
}  // namespace

// The first byte is the packet's type and flags, the rest its body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65'536) return 0;
  const mqtt::Frame frame{static_cast<mqtt::PacketType>(data[0] >> 4), static_cast<std::uint8_t>(data[0] & 0x0F),
                          std::string(reinterpret_cast<const char*>(data) + 1, size - 1)};
  if (const auto connack = mqtt::ParseConnack(frame)) {
    if (mqtt::ConnackCodeText(connack->code).empty()) std::abort();
  }
  if (const auto publish = mqtt::ParsePublish(frame)) {
    if (publish->qos > 2 || (publish->qos > 0) != (publish->packetId != 0)) std::abort();
    if (FrameOf(mqtt::EncodePublish(*publish)) != frame) std::abort();
  }
  if (const auto packetId = mqtt::ParsePuback(frame)) {
    if (FrameOf(mqtt::EncodePuback(*packetId)) != frame) std::abort();
  }
  (void)mqtt::ParseSuback(frame);
  (void)mqtt::IsPingresp(frame);
  return 0;
}
