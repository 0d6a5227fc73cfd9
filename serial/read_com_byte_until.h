#pragma once
// ReadComByte with an end to its wait: a time-out, and the user's request to stop.

#include <cstdint>
#include <optional>

namespace scanpipe {

struct RunTime;

// The BIOS tick count, all 32 bits.
std::uint32_t ReadTickCount(RunTime& runTime);

struct ByteWait {
  bool timed = false;
  std::uint32_t startTick = 0;  // when the wait for the field began
  // Error 24 once the count has moved on more than this: the count the wait began with may have
  // been about to change, so one tick more makes the wait never shorter than asked.
  std::uint32_t ticks = 0;
};

// After a stop was asked for, the line must stay this many ticks without a byte before the
// reader ends: what the device sent before the stop may still be on its way in.
inline constexpr std::uint32_t kQuietTicksAfterStop = 2;

// The port's next byte; raises the pending receive fault or, once the wait is over, error 24.
// Nothing when a stop was asked for and no byte came for kQuietTicksAfterStop.
std::optional<std::uint8_t> ReadComByteUntil(RunTime& runTime, int port, const ByteWait& wait);

}  // namespace scanpipe
