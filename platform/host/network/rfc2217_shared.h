#pragma once
// What the parts of the RFC 2217 device share: the names it uses and its bounds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/host/network/com_port_option.h"
#include "platform/host/network/telnet_options.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host::rfc2217 {

namespace lsr = platform::uart::lsr;
namespace msr = platform::uart::msr;
using com_port::Command;
using Side = TelnetOptions::Side;
using Request = std::pair<Command, std::uint32_t>;

inline constexpr std::uint8_t kModemLines = msr::kCts | msr::kDsr | msr::kRing | msr::kDcd;
inline constexpr std::uint8_t kLineErrors = lsr::kLineErrors;
inline constexpr std::size_t kReadChunk = 4096;
inline constexpr std::uint8_t kCarriageReturn = 0x0D, kLineFeed = 0x0A;
// What the server may send while its purge is unanswered, kept in case it never is.
inline constexpr std::size_t kMostUnpurged = 64 * 1024;
// A release waits this long for the server to take the settings back; the run is ending.
inline constexpr std::chrono::milliseconds kReleaseBound{1000};

}  // namespace scanpipe::host::rfc2217
