#pragma once
// The simulated processor's interrupt side: the flag, the vector table and the halt. Interrupts
// are taken the moment they are deliverable with the flag set, as on an 8088; the halt advances
// the virtual clock to the next scripted event or timer tick.

#include <array>
#include <cstdint>

#include "platform/interrupts.h"
#include "platform/sim/pic8259.h"
#include "platform/sim/sim_clock.h"

namespace scanpipe::sim {

class SimCpu : public platform::Interrupts {
 public:
  SimCpu(SimClock& clock, Pic8259& pic);

  void Disable() override { interruptFlag_ = false; }
  void Enable() override;
  bool SaveAndDisable() override;
  void Restore(bool enabled) override;
  void WaitForInterrupt() override;
  bool ServeWaiting(std::uint32_t most) override;
  void ExchangeVector(std::uint8_t vector, platform::InterruptHandler& slot) override;
  void Call(std::uint8_t vector, platform::Registers& registers) override;

  bool interruptFlag() const { return interruptFlag_; }
  const platform::InterruptHandler& vector(std::uint8_t number) const { return vectors_[number]; }
  platform::InterruptHandler& vectorEntry(std::uint8_t number) { return vectors_[number]; }
  std::uint64_t interruptsServed() const { return served_; }
  std::uint64_t halts() const { return halts_; }
  // How long a halt may go on with no scripted event left before the wait counts as endless;
  // the count starts again from here.
  void SetIdleTickLimit(std::uint64_t ticks) {
    idleTickLimit_ = ticks;
    idleTicks_ = 0;
  }

  // Takes every deliverable interrupt while the flag is set; true when any was served.
  bool ServicePending();

 private:
  SimClock& clock_;
  Pic8259& pic_;
  std::array<platform::InterruptHandler, 256> vectors_;
  bool interruptFlag_ = true;
  bool servicing_ = false;  // hidden: the pending check does not nest inside itself
  std::uint64_t served_ = 0;
  std::uint64_t halts_ = 0;
  std::uint64_t idleTickLimit_ = 4096;
  std::uint64_t idleTicks_ = 0;  // hidden: ticks waited in a row with no scripted event left
};

}  // namespace scanpipe::sim
