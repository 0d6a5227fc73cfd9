#pragma once
// The master 8259 as the PC BIOS programs it: edge-triggered, vectors 08h to 0Fh, fully nested.

#include <cstdint>
#include <functional>
#include <optional>

namespace scanpipe::sim {

class SimIoBus;

class Pic8259 {
 public:
  struct Registers {
    std::uint8_t imr = 0xFF;  // interrupt mask: a set bit masks the line
    std::uint8_t irr = 0;     // requests latched on a rising edge, not yet acknowledged
    std::uint8_t isr = 0;     // requests being served, until the end of interrupt
  };
  static constexpr std::uint8_t kVectorBase = 0x08;

  void AttachTo(SimIoBus& bus);
  // Called whenever a request may have become deliverable.
  void OnRequest(std::function<void()> notify) { notify_ = std::move(notify); }

  // The level of request line `irq` as the device drives it.
  void SetLine(int irq, bool level);

  // The vector of the request the CPU would take now, if any.
  std::optional<std::uint8_t> Deliverable() const;
  // INTA: moves the request from IRR to ISR and gives its vector.
  std::uint8_t Acknowledge();

  const Registers& registers() const { return regs_; }
  void SetMask(std::uint8_t mask) { regs_.imr = mask; }
  int endOfInterrupts() const { return endOfInterrupts_; }

 private:
  void EndOfInterrupt();

  Registers regs_;
  std::uint8_t lineLevels_ = 0;  // hidden: the edge detector's last levels
  int endOfInterrupts_ = 0;      // hidden: counted for tests
  std::function<void()> notify_;
};

}  // namespace scanpipe::sim
