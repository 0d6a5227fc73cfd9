#pragma once
// The "remaining length" of an MQTT packet: seven bits a byte, least significant first, the top
// bit saying another byte follows; at most four bytes, so at most 268,435,455.

#include <cstdint>
#include <string>

namespace scanpipe::host::mqtt {

inline constexpr std::uint32_t kLargestRemainingLength = 268'435'455;
inline constexpr int kMostLengthBytes = 4;

// Appends the encoded length; throws std::length_error above kLargestRemainingLength.
void AppendRemainingLength(std::string& out, std::uint32_t length);

}  // namespace scanpipe::host::mqtt
