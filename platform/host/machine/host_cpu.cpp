#include "platform/host/machine/host_cpu.h"

#include <algorithm>
#include <ctime>
#include <optional>

namespace scanpipe::host {

namespace {

constexpr std::size_t kMostSources = 4;      // COM1 to COM4
constexpr std::size_t kMostConnections = 4;  // a display, a broker, and room beside them
constexpr int kOnlyConnections = -2;         // a poll's answer: nothing for the ports yet

timespec Until(HostCpu::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::nanoseconds>(deadline - HostCpu::Clock::now()).count();
  const auto positive = left < 0 ? 0 : left;
  return {static_cast<time_t>(positive / 1'000'000'000), static_cast<long>(positive % 1'000'000'000)};
}

}  // namespace

HostCpu::HostCpu() : start_(Clock::now()) {
  sources_.reserve(kMostSources);
  connections_.reserve(kMostConnections);
}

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
    const int ready = PollSources(timed ? &limit : nullptr);
    if (ready != kOnlyConnections && ready <= 0) {
      // The tick, or a caught signal: the program looks again at what it waits for.
      SignalCaughtSinceLastLook();
      return;
    }
    if (ready > 0 && ServeSources(budget)) return;
    // A signal caught as the poll ended with bytes ready, or while a connection was served (a
    // line written to a terminal lets it through), ends the halt as one caught in the poll does.
    if (SignalCaughtSinceLastLook()) return;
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

bool HostCpu::ServeConnections(std::optional<Clock::duration> limit) {
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  for (;;) {
    const timespec left = deadline ? Until(*deadline) : timespec{};
    const int ready = Poll(deadline ? &left : nullptr, false);
    if (ready < 0 && ready != kOnlyConnections) {
      SignalCaughtSinceLastLook();
      return false;
    }
    if (ready == kOnlyConnections || (deadline && Clock::now() >= *deadline)) return true;
  }
}

int HostCpu::PollSources(const timespec* limit) { return Poll(limit, true); }

int HostCpu::Poll(const timespec* limit, bool withPorts) {
  std::array<pollfd, kMostSources + kMostConnections> watched{};
  std::array<InterruptSource*, kMostSources> owners{};
  nfds_t ports = 0;
  if (withPorts) {
    for (InterruptSource* source : sources_) {
      const int fd = source->WaitDescriptor();
      if (fd < 0 || ports == kMostSources) continue;
      watched[ports] = {fd, POLLIN, 0};
      owners[ports++] = source;
    }
  }
  // A connection's deadline may come before the limit: the poll ends there and serves it, and
  // the caller polls again for what is left of its own limit.
  std::array<PollSource*, kMostConnections> connections{};
  std::array<std::optional<Clock::time_point>, kMostConnections> deadlines{};
  std::optional<Clock::time_point> earliest;
  nfds_t count = ports;
  std::size_t connectionCount = 0;
  for (PollSource* connection : connections_) {
    if (connectionCount == kMostConnections) break;
    const PollSource::Watch watch = connection->WhatToWatch();
    connections[connectionCount] = connection;
    deadlines[connectionCount] = watch.deadline;
    if (watch.deadline && (!earliest || *watch.deadline < *earliest)) earliest = watch.deadline;
    watched[ports + connectionCount] = {watch.fd, watch.events, 0};  // a negative fd is left out by poll
    ++connectionCount;
  }
  count += static_cast<nfds_t>(connectionCount);
  timespec cut{};
  const timespec* wait = limit;
  bool cutShort = false;
  if (earliest) {
    cut = Until(*earliest);
    if (limit == nullptr || cut.tv_sec < limit->tv_sec || (cut.tv_sec == limit->tv_sec && cut.tv_nsec < limit->tv_nsec)) {
      wait = &cut;
      cutShort = true;
    }
  }
  const int ready = SleepInPoll(watched.data(), count, wait);
  if (ready < 0) return ready;
  int portsReady = 0;
  for (nfds_t index = 0; index < ports; ++index) {
    if (watched[index].revents == 0) continue;
    owners[index]->Collect(watched[index].revents);
    ++portsReady;
  }
  bool connectionServed = false;
  const Clock::time_point now = Clock::now();
  for (std::size_t index = 0; index < connectionCount; ++index) {
    const short revents = watched[ports + index].revents;
    if (revents != 0 || (deadlines[index] && *deadlines[index] <= now)) {
      connections[index]->Serve(revents);
      connectionServed = true;
    }
  }
  if (portsReady > 0) return portsReady;
  return connectionServed || cutShort ? kOnlyConnections : 0;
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

void HostCpu::AddPollSource(PollSource& source) { connections_.push_back(&source); }

void HostCpu::RemovePollSource(PollSource& source) {
  connections_.erase(std::remove(connections_.begin(), connections_.end(), &source), connections_.end());
}

}  // namespace scanpipe::host
