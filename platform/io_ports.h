#pragma once
// The PC's I/O port space: the UARTs, the 8259, the CRT ports, the timer and the speaker.

#include <cstdint>

namespace scanpipe::platform {

class IoPorts {
 public:
  virtual ~IoPorts() = default;
  virtual std::uint8_t In(std::uint16_t port) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
};

// Port numbers the run time uses, named after the chips they belong to.
namespace ports {
inline constexpr std::uint16_t kPicCommand = 0x20;  // 8259: end of interrupt
inline constexpr std::uint16_t kPicMask = 0x21;     // 8259: interrupt mask register
inline constexpr std::uint16_t kTimerCounter0 = 0x40;
inline constexpr std::uint16_t kTimerControl = 0x43;
inline constexpr std::uint16_t kSpeakerControl = 0x61;
inline constexpr std::uint16_t kMonoCrtStatus = 0x3BA;
inline constexpr std::uint16_t kCgaModeSelect = 0x3D8;
inline constexpr std::uint16_t kColourCrtStatus = 0x3DA;
}  // namespace ports

namespace pic {
inline constexpr std::uint8_t kEndOfInterrupt = 0x20;  // non-specific EOI command
}

}  // namespace scanpipe::platform
