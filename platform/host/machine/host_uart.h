#pragma once
// A virtual 8250 over a host serial device. The program and its interrupt handlers reach the
// registers through the bus; the halt loads what the device received, one character at a time.

#include <cstdint>

#include "platform/host/serial/line_format.h"
#include "platform/host/serial/marked_input.h"
#include "platform/host/serial/serial_device.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host {

class HostUart {
 public:
  std::uint8_t Read(platform::uart::Register reg);
  void Write(platform::uart::Register reg, std::uint8_t value);

  // The device behind the UART from a claim to its release (nullptr: none). A new device finds
  // the UART as at power-on, with no byte waiting.
  void Connect(SerialDevice* device);

  // Device side. A character is loaded only when RBR is free and the load raises the UART's
  // request line: until then it waits on the device's side, as in a UART's FIFO, and nothing a
  // drain of RBR does can lose it.
  bool CanTakeCharacters() const;
  bool WouldInterruptOn(const ReceivedChar& received) const;
  // The character goes into RBR, with its error bits in LSR.
  void Receive(const ReceivedChar& received);

  // The rate at divisor 1. A PC's UART clock gives 115200; a line asked for a rate beyond the
  // program's speed table runs as a UART with a faster clock would, the rate at divisor 1.
  void SetBaseRate(std::uint32_t rate) { baseRate_ = rate; }

  // False once the device did not take a character format the divisor and LCR gave it.
  bool settingsTaken() const { return settingsTaken_; }

  LineFormat format() const;
  std::uint8_t modemControl() const;

 private:
  // Registers first, as the program sees them.
  std::uint8_t rbr_ = 0;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t lsr_ = kLsrIdle;
  std::uint8_t msr_ = 0;  // the status as last read, for the delta bits
  std::uint8_t scr_ = 0;
  std::uint16_t divisor_ = 0;
  std::uint32_t baseRate_ = platform::uart::kBaseRate;

  // Sending is synchronous, so the transmitter always reads empty.
  static constexpr std::uint8_t kLsrIdle =
      platform::uart::lsr::kTransmitHoldingEmpty | platform::uart::lsr::kTransmitterEmpty;

  std::uint8_t InterruptIdentification() const;
  void CommitLineControl(std::uint8_t previous);

  SerialDevice* device_ = nullptr;
  bool settingsTaken_ = true;
  // What the line was last given, so that a repeated write of the same value costs no system call.
  bool formatApplied_ = false;
  LineFormat appliedFormat_;
  bool modemControlApplied_ = false;
  std::uint8_t appliedModemControl_ = 0;
};

}  // namespace scanpipe::host
