#pragma once
// The simulated PC's virtual clock and its timeline of scripted events. Nothing happens on the
// simulated machine by itself: time advances only when the program waits for an interrupt.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>

namespace scanpipe::sim {

// Thrown by the wait when nothing is left that could ever end it.
struct WouldWaitForever : std::runtime_error {
  WouldWaitForever() : std::runtime_error("the program would wait forever") {}
};

class SimClock {
 public:
  using Nanoseconds = std::uint64_t;
  // The 8253 runs at 1,193,182 Hz and the BIOS counts every 65,536th pulse.
  static constexpr Nanoseconds kTickPeriod = 54'925'493;

  Nanoseconds now() const { return now_; }
  std::uint64_t ticksElapsed() const { return now_ / kTickPeriod; }

  // Runs `event` when the clock reaches now + delay.
  void Schedule(Nanoseconds delay, std::function<void()> event) {
    events_.emplace(now_ + delay, std::move(event));
  }
  bool HasEvents() const { return !events_.empty(); }
  Nanoseconds NextEventTime() const { return events_.begin()->first; }
  Nanoseconds NextTickTime() const { return (ticksElapsed() + 1) * kTickPeriod; }

  // Advances to `time` (never backwards) and runs every event due by then, in order.
  void AdvanceTo(Nanoseconds time) {
    while (!events_.empty() && events_.begin()->first <= time) {
      auto node = events_.extract(events_.begin());
      if (node.key() > now_) now_ = node.key();
      node.mapped()();
    }
    if (time > now_) now_ = time;
  }

 private:
  Nanoseconds now_ = 0;
  std::multimap<Nanoseconds, std::function<void()>> events_;
};

}  // namespace scanpipe::sim
