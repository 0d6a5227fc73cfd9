/*
 * Encodes the length field that precedes a packet's body.
 */
#include "platform/host/publish/remaining_length.h"

#include <stdexcept>

namespace scanpipe::host::mqtt {

void AppendRemainingLength(std::string& out, std::uint32_t length) {
  if (length > kLargestRemainingLength) throw std::length_error("an MQTT packet longer than 268,435,455 bytes");
  // Runs at least once, so length 0 still gives a byte; 321 gives C1 02.
  do {
    std::uint8_t byte = length & 0x7F;
    length >>= 7;
    if (length != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (length != 0);
}

}  // namespace scanpipe::host::mqtt
