/*
 * Turns the divisor and line control values of an 8250 into a LineFormat, and a LineFormat into
 * the time one character occupies the line.
 */
#include "platform/host/serial/line_format.h"

#include "platform/uart8250_registers.h"

namespace scanpipe::host {

namespace lcr = platform::uart::lcr;

namespace {

constexpr std::uint8_t kParityEnable = 0x08;  // LCR bit 3: without it bits 4 and 5 mean nothing
constexpr std::uint32_t kDivisorWrap = 0x10000;  // divisor 0 counts a full 16-bit round

Parity DecodeParity(std::uint8_t lineControl) {
  if ((lineControl & kParityEnable) == 0) return Parity::kNone;
  switch (lineControl & lcr::kParityMask) {
    case lcr::kParityOdd: return Parity::kOdd;
    case lcr::kParityEven: return Parity::kEven;
    case lcr::kParityMark: return Parity::kMark;
    default: return Parity::kSpace;
  }
}

}  // namespace

LineFormat DecodeLineFormat(std::uint16_t divisor, std::uint8_t lineControl, std::uint32_t baseRate) {
  // Divisor 12 at a base rate of 115200 gives 9600; divisor 0 counts as 65536, which avoids a
  // division by zero and gives 1 after truncation.
  const std::uint32_t counts = divisor == 0 ? kDivisorWrap : divisor;
  LineFormat format;
  format.rate = baseRate / counts;
  format.dataBits = static_cast<std::uint8_t>(5 + (lineControl & lcr::kWordLengthMask));
  format.parity = DecodeParity(lineControl);
  format.twoStopBits = (lineControl & lcr::kTwoStopBits) != 0;
  return format;
}

std::chrono::nanoseconds CharacterTime(const LineFormat& format) {
  // Counted in half bits, for the 1.5 stop bits of a 5-bit character.
  std::uint64_t halfBits = 2 * (1 + std::uint64_t{format.dataBits});
  if (format.parity != Parity::kNone) halfBits += 2;
  if (!format.twoStopBits) {
    halfBits += 2;
  } else {
    halfBits += format.dataBits == 5 ? 3 : 4;
  }
  // A rate of 0, as in a default LineFormat or when the divisor exceeds the base rate, is counted
  // as 1 so the division below stays defined.
  const std::uint64_t rate = format.rate == 0 ? 1 : format.rate;
  // Half bits over twice the rate: 8 data bits, no parity and one stop bit make 20, so 9600 gives
  // 1,041,666 ns.
  return std::chrono::nanoseconds(halfBits * 1'000'000'000ULL / (2 * rate));
}

}  // namespace scanpipe::host
