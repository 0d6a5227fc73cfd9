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
  // A receive fault comes after the bytes that came before it, rather than ahead of every byte
  // waiting: for a reader that must know which field it hit.
  bool faultsInPlace = false;
};

// Once a stop is asked for, the reader goes on for this many ticks (at least one whole tick,
// about 55 ms, and at most two), whatever the device does: what it sent before the stop may
// still be on its way in, but a device that never pauses must not hold the stop off.
inline constexpr std::uint32_t kTicksAfterStop = 2;

// When the reader first saw the stop; kept from byte to byte and field to field.
struct StopSeen {
  std::optional<std::uint32_t> atTick;
};

// The port's next byte; raises the pending receive fault or, once the wait is over, error 24.
// Nothing once kTicksAfterStop have passed since the stop was first seen, bytes waiting or not.
std::optional<std::uint8_t> ReadComByteUntil(RunTime& runTime, int port, const ByteWait& wait, StopSeen& stop);

}  // namespace scanpipe
