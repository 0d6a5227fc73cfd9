/*
 * Carries a request from a device line to the processor. A rising edge latches it in IRR,
 * Deliverable picks by mask and priority, Acknowledge moves it to ISR, and an end-of-interrupt
 * command written to the port clears it there. A rising edge, a mask write through the port and an
 * end of interrupt each call notify_ when it is set.
 */
#include "platform/sim/pic8259.h"

#include "platform/io_ports.h"
#include "platform/sim/sim_io_bus.h"

namespace scanpipe::sim {

namespace {
std::uint8_t Bit(int irq) { return static_cast<std::uint8_t>(1u << irq); }
}  // namespace

void Pic8259::AttachTo(SimIoBus& bus) {
  bus.Attach(
      platform::ports::kPicCommand, 2,
      [this](std::uint16_t port) -> std::uint8_t {
        return port == platform::ports::kPicMask ? regs_.imr : regs_.irr;
      },
      [this](std::uint16_t port, std::uint8_t value) {
        if (port == platform::ports::kPicMask) {
          regs_.imr = value;
          if (notify_) notify_();
        } else if (value == platform::pic::kEndOfInterrupt) {
          EndOfInterrupt();
        }
      });
}

void Pic8259::SetLine(int irq, bool level) {
  const std::uint8_t bit = Bit(irq);
  const bool wasHigh = (lineLevels_ & bit) != 0;
  if (level) {
    lineLevels_ |= bit;
    // A line held high asks only once; it must drop before it can latch again.
    if (!wasHigh) regs_.irr |= bit;
  } else {
    lineLevels_ &= static_cast<std::uint8_t>(~bit);
    // An edge-triggered request that drops before it is acknowledged is lost.
    regs_.irr &= static_cast<std::uint8_t>(~bit);
  }
  if (level && !wasHigh && notify_) notify_();
}

std::optional<std::uint8_t> Pic8259::Deliverable() const {
  // With ISR 10h, a pending IRQ3 still gives vector 0Bh, but IRQ5 waits because the loop stops at
  // 4.
  for (int irq = 0; irq < 8; ++irq) {
    // Fully nested: a line being served blocks itself and every line of lower priority.
    if (regs_.isr & Bit(irq)) return std::nullopt;
    if ((regs_.irr & Bit(irq)) && !(regs_.imr & Bit(irq))) {
      return static_cast<std::uint8_t>(kVectorBase + irq);
    }
  }
  return std::nullopt;
}

// Call only while Deliverable() gives a value; the dereference does not check.
std::uint8_t Pic8259::Acknowledge() {
  const std::uint8_t vector = *Deliverable();
  const std::uint8_t bit = Bit(vector - kVectorBase);
  regs_.irr &= static_cast<std::uint8_t>(~bit);
  regs_.isr |= bit;
  return vector;
}

void Pic8259::EndOfInterrupt() {
  ++endOfInterrupts_;
  for (int irq = 0; irq < 8; ++irq) {
    // The lowest set bit is the highest priority in service, so nested handlers end innermost
    // first.
    if (regs_.isr & Bit(irq)) {
      regs_.isr &= static_cast<std::uint8_t>(~Bit(irq));
      break;
    }
  }
  if (notify_) notify_();
}

}  // namespace scanpipe::sim
