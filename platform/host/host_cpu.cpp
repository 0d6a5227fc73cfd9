#include "platform/host/host_cpu.h"

namespace scanpipe::host {

namespace {
// A handler runs with interrupts disabled; its own CLI and STI change nothing.
thread_local bool inInterruptHandler = false;
}  // namespace

HostCpu::HostCpu() : mainLine_(std::this_thread::get_id()), start_(Clock::now()) {}

bool HostCpu::OnMainLine() const {
  return std::this_thread::get_id() == mainLine_ && !inInterruptHandler;
}

void HostCpu::Disable() {
  if (OnMainLine() && !mainHold_.owns_lock()) mainHold_.lock();
}

void HostCpu::Enable() {
  if (OnMainLine() && mainHold_.owns_lock()) mainHold_.unlock();
}

bool HostCpu::SaveAndDisable() {
  if (!OnMainLine()) return false;
  const bool enabled = !mainHold_.owns_lock();
  Disable();
  return enabled;
}

void HostCpu::Restore(bool enabled) {
  if (enabled) {
    Enable();
  } else {
    Disable();
  }
}

void HostCpu::WaitForInterrupt() {
  if (!OnMainLine()) return;
  Disable();
  const std::uint64_t before = servedCount_;
  const auto sinceStart = Clock::now() - start_;
  const auto nextTick = start_ + (sinceStart / kTickPeriod + 1) * kTickPeriod;
  haltOpen_ = true;
  servedInHalt_ = 0;
  halted_.store(true, std::memory_order_release);
  halt_.notify_all();
  // STI;HLT: the wait releases the lock and sleeps in one step, so an interrupt that comes after
  // the caller's last look at its state still ends this halt. The timer's tick ends it too.
  served_.wait_until(mainHold_, nextTick, [&] { return servedCount_ != before; });
  haltOpen_ = false;
  halted_.store(false, std::memory_order_release);
  mainHold_.unlock();
}

void HostCpu::ExchangeVector(std::uint8_t vector, platform::InterruptHandler& slot) {
  std::swap(vectors_[vector], slot);
}

void HostCpu::Call(std::uint8_t vector, platform::Registers& registers) {
  if (vectors_[vector]) vectors_[vector](registers);
}

std::uint32_t HostCpu::TickCount() const {
  return static_cast<std::uint32_t>((Clock::now() - start_) / kTickPeriod);
}

void HostCpu::RaiseInterrupt(std::uint8_t vector) {
  std::unique_lock<std::mutex> hold(lock_);
  inInterruptHandler = true;
  platform::Registers registers;
  if (vectors_[vector]) vectors_[vector](registers);
  inInterruptHandler = false;
  ++servedCount_;
  if (haltOpen_) ++servedInHalt_;
  // A served interrupt ends the halt: a device waiting for the next halt must not take the one
  // that just ended for it while the main line has yet to wake.
  halted_.store(false, std::memory_order_release);
  hold.unlock();
  served_.notify_all();
}

bool HostCpu::WaitUntilHalted(Clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(lock_);
  const std::uint64_t wakes = deviceWakes_;
  // The main line holds lock_ only while interrupts are off; while halted it has released it.
  halt_.wait_until(hold, deadline, [&] { return halted_.load(std::memory_order_acquire) || deviceWakes_ != wakes; });
  return halted_.load(std::memory_order_acquire);
}

bool HostCpu::HaltOpenFor(std::uint32_t limit) const {
  std::lock_guard<std::mutex> hold(lock_);
  return haltOpen_ && servedInHalt_ < limit;
}

void HostCpu::WakeDevices() {
  // Counted under lock_, so a device between its look and its sleep cannot miss the wake; a main
  // line with interrupts off holds lock_ already.
  if (OnMainLine() && mainHold_.owns_lock()) {
    ++deviceWakes_;
  } else {
    std::lock_guard<std::mutex> hold(lock_);
    ++deviceWakes_;
  }
  halt_.notify_all();
}

}  // namespace scanpipe::host
