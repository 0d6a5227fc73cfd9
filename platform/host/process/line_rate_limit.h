#pragma once
// Lines of one kind said at most once a span, so that a flood of bad messages cannot flood the
// log: those held back are counted and the count goes with the next line said.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace scanpipe::host {

class LineRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LineRateLimit(std::chrono::milliseconds span = std::chrono::milliseconds(1000)) : span_(span) {}

  // The line to say now, or nothing when one was said within the span.
  std::optional<std::string> Pass(std::string line, Clock::time_point now = Clock::now());

 private:
  std::chrono::milliseconds span_;
  std::optional<Clock::time_point> lastSaid_;
  std::size_t heldBack_ = 0;
};

}  // namespace scanpipe::host
