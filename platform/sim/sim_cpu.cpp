#include "platform/sim/sim_cpu.h"

#include <utility>

namespace scanpipe::sim {

SimCpu::SimCpu(SimClock& clock, Pic8259& pic) : clock_(clock), pic_(pic) {
  pic_.OnRequest([this] { ServicePending(); });
}

void SimCpu::Enable() {
  interruptFlag_ = true;
  ServicePending();
}

bool SimCpu::SaveAndDisable() {
  const bool was = interruptFlag_;
  interruptFlag_ = false;
  return was;
}

void SimCpu::Restore(bool enabled) {
  interruptFlag_ = enabled;
  if (enabled) ServicePending();
}

bool SimCpu::ServicePending() {
  if (servicing_) return false;
  servicing_ = true;
  bool any = false;
  while (interruptFlag_) {
    const auto deliverable = pic_.Deliverable();
    if (!deliverable) break;
    const std::uint8_t number = pic_.Acknowledge();
    interruptFlag_ = false;  // an interrupt gate clears IF; IRET gives it back
    servicing_ = false;
    platform::Registers registers;
    if (vectors_[number]) vectors_[number](registers);
    servicing_ = true;
    interruptFlag_ = true;
    ++served_;
    any = true;
  }
  servicing_ = false;
  return any;
}

void SimCpu::WaitForInterrupt() {
  ++halts_;
  interruptFlag_ = true;
  const std::uint64_t servedBefore = served_;
  ServicePending();
  // Device events and ticks raise their lines as they happen, and the PIC's notification serves
  // them at once; the halt ends with the first interrupt served.
  while (served_ == servedBefore) {
    const SimClock::Nanoseconds tick = clock_.NextTickTime();
    const bool eventFirst = clock_.HasEvents() && clock_.NextEventTime() < tick;
    if (eventFirst) {
      clock_.AdvanceTo(clock_.NextEventTime());
      idleTicks_ = 0;
    } else {
      // Only the timer is left: past any bounded wait of the run time, nothing can end this one.
      if (!clock_.HasEvents() && ++idleTicks_ > idleTickLimit_) throw WouldWaitForever();
      clock_.AdvanceTo(tick);
      pic_.SetLine(0, true);  // the 8253's counter 0 output rises once a tick
      pic_.SetLine(0, false);
    }
    ServicePending();
  }
}

bool SimCpu::ServeWaiting(std::uint32_t) {
  interruptFlag_ = true;
  const std::uint64_t servedBefore = served_;
  clock_.AdvanceTo(clock_.now());  // what is due now, and no later
  ServicePending();
  return served_ != servedBefore;
}

void SimCpu::ExchangeVector(std::uint8_t vector, platform::InterruptHandler& slot) {
  std::swap(vectors_[vector], slot);
}

void SimCpu::Call(std::uint8_t vector, platform::Registers& registers) {
  if (vectors_[vector]) vectors_[vector](registers);
}

}  // namespace scanpipe::sim
