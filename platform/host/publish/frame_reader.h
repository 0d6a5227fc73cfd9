#pragma once
// Takes a broker's bytes as they arrive, in pieces of any size, and gives back whole packets.
// Malformed input is refused before it is buffered: a length that runs past four bytes, a packet
// longer than the reader's bound, a type of 0 or 15. A PUBLISH longer than the bound is the one
// exception: read to its end, it is given back with its head only (Frame::dropped), so that its
// owner can acknowledge it and go on, where a refusal would have the broker send it again at
// every connect.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/publish/mqtt_packet_type.h"

namespace scanpipe::host::mqtt {

enum class FrameError : std::uint8_t {
  kLengthTooLong,   // a fifth length byte
  kPacketTooLarge,  // over the reader's bound
  kReservedType,    // type 0 or 15
};
std::string FrameErrorText(FrameError error);

class FrameReader {
 public:
  // `largestPacket` counts every byte of a packet, its first byte and length included.
  explicit FrameReader(std::size_t largestPacket) : largestPacket_(largestPacket) {}

  // Appends each packet completed by `bytes` to `frames`. After an error the reader is spent:
  // the stream has lost its place, and every later call gives the same error.
  [[nodiscard]] std::optional<FrameError> Take(std::string_view bytes, std::vector<Frame>& frames);

 private:
  enum class Step : std::uint8_t { kFirstByte, kLength, kBody, kSkip };

  std::size_t largestPacket_;
  Step step_ = Step::kFirstByte;
  std::uint8_t firstByte_ = 0;
  int lengthBytes_ = 0;         // of the packet being read
  std::uint32_t length_ = 0;    // the remaining length, as far as read
  std::string body_;
  std::uint32_t kept_ = 0;     // of an oversized PUBLISH: its head's length
  std::uint32_t skipped_ = 0;  // and how much of the rest has gone by
  std::optional<FrameError> error_;
};

}  // namespace scanpipe::host::mqtt
