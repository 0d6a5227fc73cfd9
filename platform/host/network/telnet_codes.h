#pragma once
// The telnet command bytes and the options a network serial port negotiates.

#include <cstdint>

namespace scanpipe::host::telnet {

inline constexpr std::uint8_t kIac = 0xFF;   // interpret as command; doubled, a data byte FFh
inline constexpr std::uint8_t kDont = 0xFE;
inline constexpr std::uint8_t kDo = 0xFD;
inline constexpr std::uint8_t kWont = 0xFC;
inline constexpr std::uint8_t kWill = 0xFB;
inline constexpr std::uint8_t kSb = 0xFA;    // sub-negotiation begins
inline constexpr std::uint8_t kSe = 0xF0;    // sub-negotiation ends

namespace option {
inline constexpr std::uint8_t kBinary = 0;           // 8-bit data, no CR NUL stuffing
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;         // the serial port's settings and lines
}  // namespace option

}  // namespace scanpipe::host::telnet
