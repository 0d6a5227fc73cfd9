/*
 * Names run-time error numbers as byte constants; being inline, they can be included in many
 * sources without clashing at link time.
 */
#pragma once
// The run-time error numbers the serial port service raises.

#include <cstdint>

namespace scanpipe::serial_error {

inline constexpr std::uint8_t kOutOfMemory = 7;
inline constexpr std::uint8_t kDeviceTimeout = 24;
inline constexpr std::uint8_t kBadFileNumber = 52;
inline constexpr std::uint8_t kBadFileMode = 54;
inline constexpr std::uint8_t kFileAlreadyOpen = 55;
inline constexpr std::uint8_t kDeviceIoError = 57;
inline constexpr std::uint8_t kInputPastEnd = 62;
inline constexpr std::uint8_t kBadFileName = 64;
inline constexpr std::uint8_t kDeviceUnavailable = 68;
// Error 69 reports a byte that arrived while the receive ring was full.
inline constexpr std::uint8_t kBufferOverflow = 69;

}  // namespace scanpipe::serial_error
