#pragma once
// The run-time error numbers, named once for every service that raises them. The numbers are
// what users see in a report and what the program exits with.

#include <cstdint>

namespace scanpipe::error_number {

inline constexpr std::uint8_t kIllegalFunctionCall = 5;  // a count or position out of range
inline constexpr std::uint8_t kOutOfMemory = 7;
inline constexpr std::uint8_t kStringTooLong = 15;
inline constexpr std::uint8_t kDeviceTimeout = 24;
inline constexpr std::uint8_t kOutOfPaper = 27;
inline constexpr std::uint8_t kRecordOverflow = 50;
inline constexpr std::uint8_t kBadFileNumber = 52;
inline constexpr std::uint8_t kFileNotFound = 53;
inline constexpr std::uint8_t kBadFileMode = 54;
inline constexpr std::uint8_t kFileAlreadyOpen = 55;
inline constexpr std::uint8_t kDeviceIoError = 57;
inline constexpr std::uint8_t kDiskFull = 61;
inline constexpr std::uint8_t kInputPastEnd = 62;
inline constexpr std::uint8_t kBadFileName = 64;
inline constexpr std::uint8_t kDeviceUnavailable = 68;
inline constexpr std::uint8_t kBufferOverflow = 69;

}  // namespace scanpipe::error_number
