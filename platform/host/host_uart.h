#pragma once
// A virtual 8250 over a host serial line. The main line and interrupt handlers (on device
// threads) reach the registers through the bus; the receive thread loads what the line delivers.
// One mutex guards the state; it is never held while the interrupt lock is taken.

#include <cstdint>
#include <mutex>

#include "platform/host/line_format.h"
#include "platform/host/marked_input.h"
#include "platform/host/termios_line.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host {

class HostUart {
 public:
  std::uint8_t Read(platform::uart::Register reg);
  void Write(platform::uart::Register reg, std::uint8_t value);

  // The line behind the UART from a claim to its release (nullptr: none). A new line finds the
  // UART as at power-on, with no byte waiting.
  void Connect(TermiosLine* line);

  // Device side: a character the line delivered goes into RBR; one still unread there is overrun.
  // Gives the interrupt output after the load.
  bool Receive(const ReceivedChar& received);
  // INTRPT gated by OUT2: what the UART drives onto its request line.
  bool InterruptOutput() const;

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

  // Sending is synchronous, so the transmitter always reads empty.
  static constexpr std::uint8_t kLsrIdle =
      platform::uart::lsr::kTransmitHoldingEmpty | platform::uart::lsr::kTransmitterEmpty;

  // With mutex_ held.
  std::uint8_t InterruptIdentification() const;
  bool InterruptOutputHeld() const;
  void CommitLineControl(std::uint8_t previous);

  mutable std::mutex mutex_;
  TermiosLine* line_ = nullptr;
  // What the line was last given, so that a repeated write of the same value costs no system call.
  bool formatApplied_ = false;
  LineFormat appliedFormat_;
  bool modemControlApplied_ = false;
  std::uint8_t appliedModemControl_ = 0;
};

}  // namespace scanpipe::host
