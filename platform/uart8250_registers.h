#pragma once
// The 8250 register set, as offsets from the UART's base address, and the bits the run time and
// the UART models use.

#include <cstdint>

namespace scanpipe::platform::uart {

enum class Register : std::uint16_t {
  Rbr = 0,  // receive buffer (read); transmit holding register (write); divisor low with DLAB
  Ier = 1,  // interrupt enable; divisor high with DLAB
  Iir = 2,  // interrupt identification (read)
  Lcr = 3,  // line control
  Mcr = 4,  // modem control
  Lsr = 5,  // line status
  Msr = 6,  // modem status
  Scr = 7,  // scratch
};

constexpr std::uint16_t At(std::uint16_t base, Register reg) {
  return static_cast<std::uint16_t>(base + static_cast<std::uint16_t>(reg));
}

namespace ier {
inline constexpr std::uint8_t kReceivedData = 0x01;
inline constexpr std::uint8_t kTransmitEmpty = 0x02;
inline constexpr std::uint8_t kLineStatus = 0x04;
inline constexpr std::uint8_t kModemStatus = 0x08;
}  // namespace ier

namespace iir {
inline constexpr std::uint8_t kNoInterruptPending = 0x01;
inline constexpr std::uint8_t kIdMask = 0x06;
inline constexpr std::uint8_t kModemStatus = 0x00;
inline constexpr std::uint8_t kTransmitEmpty = 0x02;
inline constexpr std::uint8_t kReceivedData = 0x04;
inline constexpr std::uint8_t kLineStatus = 0x06;
}  // namespace iir

namespace lcr {
inline constexpr std::uint8_t kWordLengthMask = 0x03;  // 0 = 5 data bits ... 3 = 8
inline constexpr std::uint8_t kTwoStopBits = 0x04;     // 1.5 with 5 data bits
inline constexpr std::uint8_t kParityMask = 0x38;
inline constexpr std::uint8_t kParityNone = 0x00;
inline constexpr std::uint8_t kParityOdd = 0x08;
inline constexpr std::uint8_t kParityEven = 0x18;
inline constexpr std::uint8_t kParityMark = 0x28;
inline constexpr std::uint8_t kParitySpace = 0x38;
inline constexpr std::uint8_t kBreak = 0x40;
inline constexpr std::uint8_t kDivisorLatch = 0x80;  // DLAB
}  // namespace lcr

namespace mcr {
inline constexpr std::uint8_t kDtr = 0x01;
inline constexpr std::uint8_t kRts = 0x02;
inline constexpr std::uint8_t kOut1 = 0x04;
inline constexpr std::uint8_t kOut2 = 0x08;  // gates the UART's interrupt onto the bus
inline constexpr std::uint8_t kLoop = 0x10;
}  // namespace mcr

namespace lsr {
inline constexpr std::uint8_t kDataReady = 0x01;
inline constexpr std::uint8_t kOverrun = 0x02;
inline constexpr std::uint8_t kParityError = 0x04;
inline constexpr std::uint8_t kFramingError = 0x08;
inline constexpr std::uint8_t kBreak = 0x10;
inline constexpr std::uint8_t kTransmitHoldingEmpty = 0x20;
inline constexpr std::uint8_t kTransmitterEmpty = 0x40;
inline constexpr std::uint8_t kLineErrors = kOverrun | kParityError | kFramingError | kBreak;
}  // namespace lsr

namespace msr {
inline constexpr std::uint8_t kDeltaCts = 0x01;
inline constexpr std::uint8_t kDeltaDsr = 0x02;
inline constexpr std::uint8_t kTrailingRing = 0x04;
inline constexpr std::uint8_t kDeltaDcd = 0x08;
inline constexpr std::uint8_t kCts = 0x10;
inline constexpr std::uint8_t kDsr = 0x20;
inline constexpr std::uint8_t kRing = 0x40;
inline constexpr std::uint8_t kDcd = 0x80;
}  // namespace msr

// The 8250's clock divided by 16: the rate at divisor 1.
inline constexpr std::uint32_t kBaseRate = 115200;

}  // namespace scanpipe::platform::uart
