/*
 * Turns a program's reads and writes of 8250 registers into work on a host device: sends, line
 * formats, break and modem lines. The divisor latch bit in LCR decides whether the first two
 * registers are data and interrupt enable or the two halves of the divisor. On the receive side
 * the caller asks WouldInterruptOn before Receive, and the next character is held off until a read
 * of RBR clears data ready. With no device connected the registers still hold their values, but
 * nothing is sent.
 */
#include "platform/host/machine/host_uart.h"

namespace scanpipe::host {

namespace uart = platform::uart;
using uart::Register;

namespace {

// Bits outside these masks are dropped on a write and so read back as 0.
constexpr std::uint8_t kIerWritable = uart::ier::kReceivedData | uart::ier::kTransmitEmpty |
                                      uart::ier::kLineStatus | uart::ier::kModemStatus;
constexpr std::uint8_t kMcrWritable =
    uart::mcr::kDtr | uart::mcr::kRts | uart::mcr::kOut1 | uart::mcr::kOut2 | uart::mcr::kLoop;
constexpr std::uint8_t kModemLines = uart::mcr::kDtr | uart::mcr::kRts;
constexpr std::uint8_t kLowByte = 0xFF;
constexpr int kBitsPerByte = 8;

std::uint8_t WordMask(std::uint8_t lineControl) {
  // The length field counts up from 5 data bits: a field of 2 means 7 bits, and FFh >> 1 gives the
  // mask 7Fh.
  const int dataBits = 5 + (lineControl & uart::lcr::kWordLengthMask);
  return static_cast<std::uint8_t>(0xFF >> (kBitsPerByte - dataBits));
}

// The delta bits of MSR: which inputs changed since the last read, and a ring that ended.
std::uint8_t ModemDeltas(std::uint8_t before, std::uint8_t now) {
  namespace msr = uart::msr;
  const std::uint8_t changed = before ^ now;
  std::uint8_t deltas = 0;
  if (changed & msr::kCts) deltas |= msr::kDeltaCts;
  if (changed & msr::kDsr) deltas |= msr::kDeltaDsr;
  if (changed & msr::kDcd) deltas |= msr::kDeltaDcd;
  // Unlike the other three inputs, ring counts in one direction only: its start sets no delta.
  if ((before & msr::kRing) && !(now & msr::kRing)) deltas |= msr::kTrailingRing;
  return deltas;
}

}  // namespace

// The divisor and the base rate are kept; the other registers start afresh. The modem status taken
// here is the baseline for the first read of MSR, and clearing the two applied flags makes the new
// device get its settings even where they equal the last one's.
void HostUart::Connect(SerialDevice* device) {
  device_ = device;
  settingsTaken_ = true;
  rbr_ = 0;
  ier_ = 0;
  lcr_ = 0;
  mcr_ = 0;
  lsr_ = kLsrIdle;
  scr_ = 0;
  msr_ = device_ ? device_->ModemStatus() : 0;
  formatApplied_ = false;
  modemControlApplied_ = false;
}

std::uint8_t HostUart::InterruptIdentification() const {
  // Line status outranks received data. Once a read of LSR has cleared the errors, a byte still
  // waiting shows as the next cause.
  if ((ier_ & uart::ier::kLineStatus) && (lsr_ & uart::lsr::kLineErrors)) return uart::iir::kLineStatus;
  if ((ier_ & uart::ier::kReceivedData) && (lsr_ & uart::lsr::kDataReady)) {
    return uart::iir::kReceivedData;
  }
  // Transmit-empty and modem-status interrupts are not raised: sending is synchronous here and
  // the modem lines are sampled when MSR is read.
  return uart::iir::kNoInterruptPending;
}

bool HostUart::CanTakeCharacters() const {
  constexpr std::uint8_t kReceiveInterrupts = uart::ier::kReceivedData | uart::ier::kLineStatus;
  // On a PC, OUT2 gates the UART's interrupt line, so with it clear a loaded character could not
  // announce itself.
  return device_ && (lsr_ & uart::lsr::kDataReady) == 0 && (ier_ & kReceiveInterrupts) != 0 &&
         (mcr_ & uart::mcr::kOut2) != 0;
}

bool HostUart::WouldInterruptOn(const ReceivedChar& received) const {
  if (!CanTakeCharacters()) return false;
  if (ier_ & uart::ier::kReceivedData) return true;
  // With only the line-status interrupt enabled, a character without an error would raise nothing,
  // so it is not to be loaded yet.
  return (received.lineStatus & uart::lsr::kLineErrors) != 0;
}

std::uint8_t HostUart::Read(Register reg) {
  const bool latch = lcr_ & uart::lcr::kDivisorLatch;
  switch (reg) {
    case Register::Rbr:
      if (latch) return static_cast<std::uint8_t>(divisor_ & kLowByte);
      // This frees RBR for the next character. The byte itself stays, and a second read returns it
      // again.
      lsr_ &= static_cast<std::uint8_t>(~uart::lsr::kDataReady);
      return rbr_;
    case Register::Ier:
      if (latch) return static_cast<std::uint8_t>(divisor_ >> kBitsPerByte);
      return ier_;
    case Register::Iir:
      return InterruptIdentification();
    case Register::Lcr:
      return lcr_;
    case Register::Mcr:
      return mcr_;
    case Register::Lsr: {
      const std::uint8_t status = lsr_;
      // The error bits go with the read, so a caller that needs them must keep the value it got;
      // data ready stays until RBR is read.
      lsr_ &= static_cast<std::uint8_t>(~uart::lsr::kLineErrors);
      return status;
    }
    case Register::Msr: {
      const std::uint8_t now = device_ ? device_->ModemStatus() : 0;
      // Compared with the status at the last read: an input that drops and returns between two
      // reads shows no change.
      const std::uint8_t deltas = ModemDeltas(msr_, now);
      msr_ = now;
      return static_cast<std::uint8_t>(now | deltas);
    }
    case Register::Scr:
      return scr_;
  }
  return kLowByte;
}

void HostUart::Write(Register reg, std::uint8_t value) {
  const bool latch = lcr_ & uart::lcr::kDivisorLatch;
  switch (reg) {
    case Register::Rbr:
      if (latch) {
        // Each half leaves the other as it is: 0Ch here and 00h in the high half make divisor 12,
        // which is 9600 at a base rate of 115200.
        divisor_ = static_cast<std::uint16_t>((divisor_ & ~kLowByte) | value);
      } else if (device_) {
        // Bits beyond the word length are cut off: with 7 data bits, C1h goes out as 41h.
        device_->Send(value & WordMask(lcr_));
      }
      return;
    case Register::Ier:
      if (latch) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & kLowByte) | (value << kBitsPerByte));
      } else {
        ier_ = value & kIerWritable;
      }
      return;
    case Register::Lcr: {
      const std::uint8_t previous = lcr_;
      lcr_ = value;
      CommitLineControl(previous);
      return;
    }
    case Register::Mcr:
      // Loopback is kept as a bit only: the line is not looped back.
      mcr_ = value & kMcrWritable;
      // The first write after a connect reaches the device whatever its value; later ones do so
      // only when DTR or RTS changes, so switching OUT2 costs no call.
      if (device_ && (!modemControlApplied_ || ((appliedModemControl_ ^ mcr_) & kModemLines))) {
        device_->SetModemControl(mcr_ & uart::mcr::kDtr, mcr_ & uart::mcr::kRts);
        appliedModemControl_ = mcr_;
        modemControlApplied_ = true;
      }
      return;
    case Register::Scr:
      scr_ = value;
      return;
    case Register::Iir:
    case Register::Lsr:
    case Register::Msr:
      return;  // read-only on an 8250
  }
}

void HostUart::CommitLineControl(std::uint8_t previous) {
  if (!device_) return;
  // Break takes effect at once, even while the latch is open.
  if ((previous ^ lcr_) & uart::lcr::kBreak) device_->SetBreak(lcr_ & uart::lcr::kBreak);
  // The divisor is written with the latch open; the format is whole once it closes again.
  if (lcr_ & uart::lcr::kDivisorLatch) return;
  const LineFormat format = DecodeLineFormat(divisor_, lcr_, baseRate_);
  if (formatApplied_ && format == appliedFormat_) return;
  // One refusal is remembered until the next Connect, even if a later format is taken. The refused
  // format is recorded as applied too, so writing it again does not ask the device again.
  if (!device_->SetFormat(format)) settingsTaken_ = false;
  appliedFormat_ = format;
  formatApplied_ = true;
}

void HostUart::Receive(const ReceivedChar& received) {
  // Tested before data ready is set below: an unread byte is about to be overwritten, and overrun
  // tells the program so.
  if (lsr_ & uart::lsr::kDataReady) lsr_ |= uart::lsr::kOverrun;
  rbr_ = received.byte & WordMask(lcr_);
  lsr_ |= uart::lsr::kDataReady | received.lineStatus;
}

LineFormat HostUart::format() const {
  if (formatApplied_) return appliedFormat_;
  // Nothing has been applied yet, so the format comes from the registers, without the latch bit,
  // which is no part of it.
  return DecodeLineFormat(divisor_, lcr_ & static_cast<std::uint8_t>(~uart::lcr::kDivisorLatch), baseRate_);
}

std::uint8_t HostUart::modemControl() const {
  return mcr_;
}

}  // namespace scanpipe::host
