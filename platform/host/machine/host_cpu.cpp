#include "platform/host/machine/host_cpu.h"

#include <algorithm>
#include <ctime>

namespace scanpipe::host {

namespace {

constexpr std::size_t kMostSources = 4;  // COM1 to COM4

timespec Until(HostCpu::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::nanoseconds>(deadline - HostCpu::Clock::now()).count();
  const auto positive = left < 0 ? 0 : left;
  return {static_cast<time_t>(positive / 1'000'000'000), static_cast<long>(positive % 1'000'000'000)};
}

}  // namespace

HostCpu::HostCpu() : start_(Clock::now()) { sources_.reserve(kMostSources); }

bool HostCpu::SaveAndDisable() {
  const bool enabled = enabled_;
  enabled_ = false;
  return enabled;
}

void HostCpu::WaitForInterrupt() {
  enabled_ = true;
  // A signal caught in another sleep (a send waiting on its device, say) since the last halt
  // ends this one at once: what its handler set is for the program to look at.
  if (SignalCaughtSinceLastLook()) return;
  std::uint32_t budget = kMostPerHalt;
  // Characters read at an earlier halt need no poll.
  if (ServeSources(budget)) return;
  const bool timed = tickRead_;
  tickRead_ = false;
  const Clock::time_point nextTick = start_ + ((Clock::now() - start_) / kTickPeriod + 1) * kTickPeriod;
  for (;;) {
    // Untimed and with nothing to watch, only a signal ends the sleep: a DOS program waiting
    // for a port nobody can write to waits for ever too.
    const timespec limit = timed ? Until(nextTick) : timespec{};
    if (PollSources(timed ? &limit : nullptr) <= 0) {
      // The tick, or a caught signal: the program looks again at what it waits for.
      SignalCaughtSinceLastLook();
      return;
    }
    if (ServeSources(budget)) return;
  }
}

bool HostCpu::ServeWaiting(std::uint32_t most) {
  enabled_ = true;
  std::uint32_t budget = std::min(most, kMostPerHalt);
  if (ServeSources(budget)) return true;
  const timespec now{};
  if (PollSources(&now) <= 0) return false;
  return ServeSources(budget);
}

int HostCpu::PollSources(const timespec* limit) {
  std::array<pollfd, kMostSources> watched{};
  std::array<InterruptSource*, kMostSources> owners{};
  nfds_t count = 0;
  for (InterruptSource* source : sources_) {
    const int fd = source->WaitDescriptor();
    if (fd < 0 || count == watched.size()) continue;
    watched[count] = {fd, POLLIN, 0};
    owners[count++] = source;
  }
  const int ready = SleepInPoll(watched.data(), count, limit);
  for (nfds_t index = 0; ready > 0 && index < count; ++index) {
    if (watched[index].revents != 0) owners[index]->Collect(watched[index].revents);
  }
  return ready;
}

bool HostCpu::ServeSources(std::uint32_t& budget) {
  const std::uint32_t before = budget;
  for (InterruptSource* source : sources_) {
    if (budget == 0) break;
    budget -= std::min(budget, source->Serve(budget));
  }
  return budget != before;
}

void HostCpu::ExchangeVector(std::uint8_t vector, platform::InterruptHandler& slot) {
  std::swap(vectors_[vector], slot);
}

void HostCpu::Call(std::uint8_t vector, platform::Registers& registers) {
  if (vectors_[vector]) vectors_[vector](registers);
}

std::uint32_t HostCpu::TickCount() {
  tickRead_ = true;
  return static_cast<std::uint32_t>((Clock::now() - start_) / kTickPeriod);
}

void HostCpu::RaiseInterrupt(std::uint8_t vector) {
  const bool enabled = enabled_;
  enabled_ = false;
  platform::Registers registers;
  if (vectors_[vector]) vectors_[vector](registers);
  enabled_ = enabled;  // IRET
}

void HostCpu::AddSource(InterruptSource& source) { sources_.push_back(&source); }

void HostCpu::RemoveSource(InterruptSource& source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), &source), sources_.end());
}

}  // namespace scanpipe::host
