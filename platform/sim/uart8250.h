#pragma once
// A simulated 8250 UART with a device side that scripts what arrives on the line.
//
// The receiver holds one byte (RBR): a byte arriving while the last one is unread overwrites it
// and sets the overrun bit. Transmission takes no time: a byte written to THR is on the line at
// once, so THRE and TEMT always read set.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace scanpipe::sim {

class SimIoBus;

class Uart8250 {
 public:
  // The registers as the program sees them, then the divisor latch.
  struct Registers {
    std::uint8_t rbr = 0;
    std::uint8_t ier = 0;
    std::uint8_t iir = 0;  // recomputed after every change
    std::uint8_t lcr = 0;
    std::uint8_t mcr = 0;
    std::uint8_t lsr = 0;
    std::uint8_t msr = 0;
    std::uint8_t scr = 0;
    std::uint16_t divisor = 0;  // the latch is not reset at power-on; the model starts it at 0
  };

  // `onInterruptChange` is called whenever the UART's interrupt output (INTRPT gated by OUT2)
  // may have changed.
  Uart8250(SimIoBus& bus, std::uint16_t base, std::function<void()> onInterruptChange);

  // Power-on values: no interrupt enabled, all outputs off, the transmitter empty.
  void Reset();

  bool InterruptOutput() const;
  std::uint16_t base() const { return base_; }

  // Device side: each byte arrives as a whole character on the line, one after another.
  void Send(std::span<const std::uint8_t> bytes);
  void Send(std::string_view bytes);
  void SendFramingError(std::uint8_t byte);
  void SendParityError(std::uint8_t byte);
  // A break: the receiver loads a zero byte with the break bit.
  void SendBreak();
  // The levels of the modem-status inputs; a change sets its delta bit until MSR is read.
  void SetModemLines(bool cts, bool dsr, bool dcd);

  // What went out on the line (not what was looped back internally).
  const std::vector<std::uint8_t>& Transmitted() const { return transmitted_; }

  // The line settings now in force.
  const Registers& registers() const { return regs_; }
  std::uint16_t divisor() const { return regs_.divisor; }
  std::uint8_t lineControl() const { return regs_.lcr; }
  std::uint8_t modemControl() const { return regs_.mcr; }
  std::uint8_t interruptEnable() const { return regs_.ier; }

 private:
  std::uint8_t Read(std::uint16_t offset);
  void Write(std::uint16_t offset, std::uint8_t value);
  // Loads one character into RBR with the given error bits.
  void Receive(std::uint8_t byte, std::uint8_t errorBits);
  // The modem-status bits the inputs give now: the device's lines, or MCR's outputs in loop mode.
  std::uint8_t ModemInputs() const;
  void UpdateModemStatus();
  // Recomputes IIR from the sources by their priority and tells the PIC side.
  void UpdateInterrupt();
  bool DivisorLatch() const;

  Registers regs_;
  std::uint16_t base_;
  std::function<void()> onInterruptChange_;
  // Hidden: THRE interrupt latch, set when THR empties and cleared by reading IIR or writing THR.
  bool transmitEmptyPending_ = false;
  // Hidden: the device's modem lines (MSR bits 4-7 as the cable drives them).
  std::uint8_t deviceLines_ = 0;
  std::vector<std::uint8_t> transmitted_;
};

}  // namespace scanpipe::sim
