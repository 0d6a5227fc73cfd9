#pragma once
// A serial line's character format as the 8250's divisor and line control register set it.

#include <chrono>
#include <cstdint>

#include "platform/uart8250_registers.h"

namespace scanpipe::host {

enum class Parity : std::uint8_t { kNone, kOdd, kEven, kMark, kSpace };

struct LineFormat {
  std::uint32_t rate = 0;  // bits per second
  std::uint8_t dataBits = 8;
  Parity parity = Parity::kNone;
  bool twoStopBits = false;  // 1.5 with 5 data bits

  friend bool operator==(const LineFormat&, const LineFormat&) = default;
};

// `baseRate` is the rate at divisor 1: a PC's UART clock gives 115200.
LineFormat DecodeLineFormat(std::uint16_t divisor, std::uint8_t lineControl,
                            std::uint32_t baseRate = platform::uart::kBaseRate);

// How long one character takes on the line: start bit, data, parity and stop bits.
std::chrono::nanoseconds CharacterTime(const LineFormat& format);

}  // namespace scanpipe::host
