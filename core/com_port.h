#pragma once
// The run time's serial port tables: four ComPort records and two ComIrqLine records.

#include <array>
#include <cstdint>
#include <memory>

#include "platform/interrupts.h"

namespace scanpipe {

struct ComIrqLine {
  // No port of the line open: the line's receive handler. One open: the vector it displaced.
  platform::InterruptHandler vectorSlot;
  std::uint8_t users = 0;
  std::uint8_t vector = 0;
};

inline constexpr std::uint16_t kReceiveSize = 256;
using ReceiveBuffer = std::array<std::uint8_t, kReceiveSize>;

struct ComPort {
  std::uint16_t baseAddress = 0;  // 0 = closed; the receive handler skips the port
  std::uint8_t picBit = 0;
  std::uint8_t picUnmask = 0;
  ComIrqLine* irqLine = nullptr;
  // The reader tests and changes these two only with interrupts disabled, and the receive
  // handler runs only while they are enabled, on the same thread: plain fields suffice.
  std::uint16_t pendingError = 0;
  std::unique_ptr<ReceiveBuffer> receiveBuffer;
  std::uint16_t receiveCount = 0;
  std::uint16_t receiveSize = 0;
  std::uint16_t readIndex = 0;
  std::uint8_t dataMask = 0xFF;
  std::uint8_t requiredLines = 0;
  std::uint8_t modemControl = 0;
  std::uint16_t lineTimeout = 0;
  std::uint16_t ctsTimeout = 0;
  std::uint16_t dsrTimeout = 0;
  std::uint16_t cdTimeout = 0;
  std::uint16_t portOptions = 0;
  // The LSR error bits of the fault behind a pending 57, for a program that names the fault, and
  // how many of the bytes waiting came before it, for one that takes faults in their place.
  std::uint8_t faultStatus = 0;
  std::uint16_t faultAhead = 0;
};

namespace port_option {
inline constexpr std::uint16_t kKeepDtr = 0x01;       // "TD"
inline constexpr std::uint16_t kParityErrors = 0x02;  // "PE"
inline constexpr std::uint16_t kLineFeed = 0x04;      // "LF"
}  // namespace port_option

struct PortSettings {
  std::uint16_t divisor = 0x0180;    // 300 baud
  std::uint8_t lineControl = 0x1E;   // 7 data bits, 2 stop bits, even parity
  std::uint8_t dataMask = 0x7F;
  std::uint8_t modemControl = 0x0B;  // DTR, RTS, OUT2
  std::uint8_t requiredLines = 0x30;  // CTS and DSR
  std::uint16_t ctsTimeout = 1000;
  std::uint16_t dsrTimeout = 1000;
  std::uint16_t cdTimeout = 0;
  std::uint16_t portOptions = 0;
};

struct SerialState {
  std::array<ComIrqLine, 2> comIrqLines;  // IRQ4 first, then IRQ3
  std::array<ComPort, 4> comPorts;        // COM1 to COM4
};

}  // namespace scanpipe
