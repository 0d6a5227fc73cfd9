#pragma once
// The host's stand-in for the processor's interrupt side. The main line is the program's
// thread; a hardware interrupt is a device thread running the vector's handler. "Interrupts
// disabled" on the main line means holding the interrupt lock, so a handler never runs while the
// main line has them off, and the main line never sees a handler half done.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/interrupts.h"

namespace scanpipe::host {

class HostCpu : public platform::Interrupts {
 public:
  using Clock = std::chrono::steady_clock;
  // The BIOS timer interrupt's period: a halt ends at the next tick at the latest.
  static constexpr auto kTickPeriod = std::chrono::nanoseconds(54'925'493);

  HostCpu();

  void Disable() override;
  void Enable() override;
  bool SaveAndDisable() override;
  void Restore(bool enabled) override;
  void WaitForInterrupt() override;
  void ExchangeVector(std::uint8_t vector, platform::InterruptHandler& slot) override;
  void Call(std::uint8_t vector, platform::Registers& registers) override;

  // The BIOS tick count: ticks since the machine was built.
  std::uint32_t TickCount() const;

  // Device side, from a device thread. Waits until the main line has interrupts enabled, then
  // runs the handler in `vector` as a hardware interrupt and wakes a halted main line.
  void RaiseInterrupt(std::uint8_t vector);
  // True while the main line is halted in WaitForInterrupt.
  bool MainLineHalted() const { return halted_.load(std::memory_order_acquire); }
  // Sleeps in a device thread until the main line halts, WakeDevices is called or the deadline
  // passes; true if halted.
  bool WaitUntilHalted(Clock::time_point deadline);
  // Ends every wait in WaitUntilHalted (a device closing down).
  void WakeDevices();
  // True while the main line has yet to take up again after a halt in which fewer than `limit`
  // interrupts were served: the halt found it with nothing to do, so a device may go on
  // delivering at once instead of waiting for the next halt.
  bool HaltOpenFor(std::uint32_t limit) const;

 private:
  bool OnMainLine() const;

  mutable std::mutex lock_;  // held: interrupts disabled (main line) or a handler running
  std::condition_variable served_;
  std::condition_variable halt_;
  std::unique_lock<std::mutex> mainHold_{lock_, std::defer_lock};  // the main line's hold
  std::array<platform::InterruptHandler, 256> vectors_;
  std::uint64_t servedCount_ = 0;  // guarded by lock_
  std::uint64_t deviceWakes_ = 0;  // guarded by lock_: WakeDevices calls so far
  bool haltOpen_ = false;          // guarded by lock_: halted and not yet taken up again
  std::uint32_t servedInHalt_ = 0;  // guarded by lock_: interrupts served in that halt
  std::atomic<bool> halted_{false};
  std::thread::id mainLine_;
  Clock::time_point start_;
};

}  // namespace scanpipe::host
