/*
 * Models a serial chip that a program drives through eight I/O ports while a device feeds it from
 * the line. Both sides change one register set: the bus handlers go through Read and Write, the
 * Send functions through Receive. A step that can change an interrupt source finishes in
 * UpdateInterrupt, which derives IIR and then calls the callback, after which InterruptOutput
 * gives the new level. Time plays no part, so state changes only inside these calls.
 */
#include "platform/sim/uart8250.h"

#include "platform/sim/sim_io_bus.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::sim {

namespace uart = platform::uart;

namespace {

constexpr std::uint16_t kRegisterCount = 8;
constexpr std::uint8_t kMcrWritable = 0x1F;  // bits 5-7 of MCR read as 0 on an 8250
constexpr std::uint8_t kIerWritable = 0x0F;  // and bits 4-7 of IER
constexpr std::uint8_t kModemDeltas =
    uart::msr::kDeltaCts | uart::msr::kDeltaDsr | uart::msr::kTrailingRing | uart::msr::kDeltaDcd;
constexpr std::uint8_t kModemLevels = uart::msr::kCts | uart::msr::kDsr | uart::msr::kRing | uart::msr::kDcd;
constexpr std::uint8_t kTransmitterIdle = uart::lsr::kTransmitHoldingEmpty | uart::lsr::kTransmitterEmpty;

// The bits of a character the word length keeps: 5 to 8.
std::uint8_t WordMask(std::uint8_t lineControl) {
  // LCR value 2 selects 7 bits: FFh >> 1 is 7Fh, so C1h is kept as 41h.
  return static_cast<std::uint8_t>(0xFF >> (3 - (lineControl & uart::lcr::kWordLengthMask)));
}

uart::Register RegisterAt(std::uint16_t offset) { return static_cast<uart::Register>(offset); }

}  // namespace

Uart8250::Uart8250(SimIoBus& bus, std::uint16_t base, std::function<void()> onInterruptChange)
    : base_(base), onInterruptChange_(std::move(onInterruptChange)) {
  // At construction the PIC side may not be wired up yet, so power-on does not notify it; the
  // output is low after reset anyway.
  regs_ = Registers{};
  // Set by hand because UpdateInterrupt would call the callback; a zero IIR would read as a
  // pending modem-status interrupt.
  regs_.iir = uart::iir::kNoInterruptPending;
  regs_.lsr = kTransmitterIdle;
  // The handlers capture this, so the object must stay at its address for as long as the bus can
  // call them.
  bus.Attach(
      base, kRegisterCount,
      [this](std::uint16_t port) { return Read(static_cast<std::uint16_t>(port - base_)); },
      [this](std::uint16_t port, std::uint8_t value) { Write(static_cast<std::uint16_t>(port - base_), value); });
}

void Uart8250::Reset() {
  // The divisor outlives a reset, and so do the device's lines and the record of transmitted
  // bytes.
  const std::uint16_t latch = regs_.divisor;
  regs_ = Registers{};
  regs_.divisor = latch;
  regs_.lsr = kTransmitterIdle;
  transmitEmptyPending_ = false;
  UpdateModemStatus();
  // Lines already high look like changes against the cleared MSR; their deltas are dropped so that
  // a reset reports levels only.
  regs_.msr = static_cast<std::uint8_t>(regs_.msr & kModemLevels);
  UpdateInterrupt();
}

bool Uart8250::InterruptOutput() const {
  // On the PC, OUT2 enables the driver of the request line. Loop mode holds the outputs
  // inactive, OUT2 included, so nothing reaches the PIC then.
  const bool pending = (regs_.iir & uart::iir::kNoInterruptPending) == 0;
  return pending && (regs_.mcr & uart::mcr::kOut2) != 0 && (regs_.mcr & uart::mcr::kLoop) == 0;
}

bool Uart8250::DivisorLatch() const { return (regs_.lcr & uart::lcr::kDivisorLatch) != 0; }

std::uint8_t Uart8250::Read(std::uint16_t offset) {
  std::uint8_t value = 0;
  switch (RegisterAt(offset)) {
    case uart::Register::Rbr:
      if (DivisorLatch()) return static_cast<std::uint8_t>(regs_.divisor);
      value = regs_.rbr;
      // The byte itself stays in RBR, so a second read returns it again; overrun and other error
      // bits wait for an LSR read.
      regs_.lsr = static_cast<std::uint8_t>(regs_.lsr & ~uart::lsr::kDataReady);
      break;
    case uart::Register::Ier:
      if (DivisorLatch()) return static_cast<std::uint8_t>(regs_.divisor >> 8);
      return regs_.ier;
    case uart::Register::Iir:
      value = regs_.iir;
      // Reading IIR acknowledges a transmit-empty interrupt when that is what it reports.
      if ((value & uart::iir::kIdMask) == uart::iir::kTransmitEmpty && (value & uart::iir::kNoInterruptPending) == 0) {
        // A transmit-empty interrupt hidden behind a higher source is not acknowledged here. With
        // received data also pending IIR reads 04h, and 02h follows once RBR has been read.
        transmitEmptyPending_ = false;
      }
      break;
    case uart::Register::Lcr:
      return regs_.lcr;
    case uart::Register::Mcr:
      return regs_.mcr;
    case uart::Register::Lsr:
      value = regs_.lsr;
      regs_.lsr = static_cast<std::uint8_t>(regs_.lsr & ~uart::lsr::kLineErrors);
      break;
    case uart::Register::Msr:
      value = regs_.msr;
      regs_.msr = static_cast<std::uint8_t>(regs_.msr & ~kModemDeltas);
      break;
    case uart::Register::Scr:
      return regs_.scr;
  }
  UpdateInterrupt();
  return value;
}

void Uart8250::Write(std::uint16_t offset, std::uint8_t value) {
  switch (RegisterAt(offset)) {
    case uart::Register::Rbr:
      if (DivisorLatch()) {
        // With DLAB set, offsets 0 and 1 reach the two halves of the latch: 0Ch then 00h gives
        // divisor 12, which is 9600 baud. No interrupt source changes, so the callback is not
        // called.
        regs_.divisor = static_cast<std::uint16_t>((regs_.divisor & 0xFF00) | value);
        return;
      }
      // THR: the character leaves at once, so THR is empty again straight away.
      if ((regs_.mcr & uart::mcr::kLoop) != 0) {
        // Receive already updates the interrupt, so in loop mode the callback runs twice for one
        // write, first for the received byte and then for the empty transmitter.
        Receive(value, 0);
      } else {
        transmitted_.push_back(static_cast<std::uint8_t>(value & WordMask(regs_.lcr)));
      }
      transmitEmptyPending_ = true;
      break;
    case uart::Register::Ier:
      if (DivisorLatch()) {
        regs_.divisor = static_cast<std::uint16_t>((regs_.divisor & 0x00FF) | (value << 8));
        return;
      }
      // Enabling the transmit-empty interrupt with THR empty raises it at once.
      if ((value & uart::ier::kTransmitEmpty) != 0 && (regs_.ier & uart::ier::kTransmitEmpty) == 0) {
        transmitEmptyPending_ = true;
      }
      regs_.ier = static_cast<std::uint8_t>(value & kIerWritable);
      break;
    case uart::Register::Iir:
      return;  // read only on an 8250
    case uart::Register::Lcr:
      regs_.lcr = value;
      return;
    case uart::Register::Mcr:
      regs_.mcr = static_cast<std::uint8_t>(value & kMcrWritable);
      // Entering or leaving loop mode swaps the source of the modem inputs and can set deltas by
      // itself: with CTS high on the cable, writing 10h turns MSR from 10h into 01h.
      UpdateModemStatus();
      break;
    case uart::Register::Lsr:
    case uart::Register::Msr:
      return;  // factory test registers: writes are ignored here
    case uart::Register::Scr:
      regs_.scr = value;
      return;
  }
  UpdateInterrupt();
}

void Uart8250::Receive(std::uint8_t byte, std::uint8_t errorBits) {
  // The test must precede the load, which sets data ready itself. Sending 41h and 42h unread with
  // 8 data bits leaves 42h in RBR and 63h in LSR.
  if ((regs_.lsr & uart::lsr::kDataReady) != 0) errorBits |= uart::lsr::kOverrun;
  regs_.rbr = static_cast<std::uint8_t>(byte & WordMask(regs_.lcr));
  regs_.lsr = static_cast<std::uint8_t>(regs_.lsr | uart::lsr::kDataReady | errorBits);
  UpdateInterrupt();
}

void Uart8250::Send(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) Receive(byte, 0);
}

void Uart8250::Send(std::string_view bytes) {
  for (const char byte : bytes) Receive(static_cast<std::uint8_t>(byte), 0);
}

void Uart8250::SendFramingError(std::uint8_t byte) { Receive(byte, uart::lsr::kFramingError); }

void Uart8250::SendParityError(std::uint8_t byte) { Receive(byte, uart::lsr::kParityError); }

void Uart8250::SendBreak() { Receive(0, uart::lsr::kBreak); }

void Uart8250::SetModemLines(bool cts, bool dsr, bool dcd) {
  deviceLines_ = static_cast<std::uint8_t>((cts ? uart::msr::kCts : 0) | (dsr ? uart::msr::kDsr : 0) |
                                           (dcd ? uart::msr::kDcd : 0));
  UpdateModemStatus();
  UpdateInterrupt();
}

std::uint8_t Uart8250::ModemInputs() const {
  if ((regs_.mcr & uart::mcr::kLoop) == 0) return deviceLines_;
  // Loop mode ties each output to an input inside the chip.
  const std::uint8_t mcr = regs_.mcr;
  return static_cast<std::uint8_t>(((mcr & uart::mcr::kRts) ? uart::msr::kCts : 0) |
                                   ((mcr & uart::mcr::kDtr) ? uart::msr::kDsr : 0) |
                                   ((mcr & uart::mcr::kOut1) ? uart::msr::kRing : 0) |
                                   ((mcr & uart::mcr::kOut2) ? uart::msr::kDcd : 0));
}

// The old levels come from MSR itself, and earlier deltas are kept, so a line that rises and falls
// between two reads still shows its delta. Ring can only come from OUT1 in loop mode: MCR 14h then
// 10h gives MSR 40h, then 04h.
void Uart8250::UpdateModemStatus() {
  const std::uint8_t was = static_cast<std::uint8_t>(regs_.msr & kModemLevels);
  const std::uint8_t now = ModemInputs();
  const std::uint8_t changed = static_cast<std::uint8_t>(was ^ now);
  std::uint8_t deltas = static_cast<std::uint8_t>(regs_.msr & kModemDeltas);
  if (changed & uart::msr::kCts) deltas |= uart::msr::kDeltaCts;
  if (changed & uart::msr::kDsr) deltas |= uart::msr::kDeltaDsr;
  if (changed & uart::msr::kDcd) deltas |= uart::msr::kDeltaDcd;
  // Ring counts only on its trailing edge.
  if ((was & uart::msr::kRing) && !(now & uart::msr::kRing)) deltas |= uart::msr::kTrailingRing;
  regs_.msr = static_cast<std::uint8_t>(now | deltas);
}

void Uart8250::UpdateInterrupt() {
  const std::uint8_t ier = regs_.ier;
  std::uint8_t iir = uart::iir::kNoInterruptPending;
  // The order of the tests is the priority, since IIR can name only one source; a lower one stays
  // latched and appears when those above it are cleared.
  if ((ier & uart::ier::kLineStatus) && (regs_.lsr & uart::lsr::kLineErrors)) {
    iir = uart::iir::kLineStatus;
  } else if ((ier & uart::ier::kReceivedData) && (regs_.lsr & uart::lsr::kDataReady)) {
    iir = uart::iir::kReceivedData;
  } else if ((ier & uart::ier::kTransmitEmpty) && transmitEmptyPending_) {
    iir = uart::iir::kTransmitEmpty;
  } else if ((ier & uart::ier::kModemStatus) && (regs_.msr & kModemDeltas)) {
    iir = uart::iir::kModemStatus;
  }
  regs_.iir = iir;
  // Called even when IIR is unchanged, because a write to OUT2 or the loop bit alone can switch
  // the output. IIR is stored first so the callback sees the new state.
  if (onInterruptChange_) onInterruptChange_();
}

}  // namespace scanpipe::sim
