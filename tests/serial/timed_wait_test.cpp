// The field wait's time-out against the BIOS tick count: never early when the wait starts late
// in a tick, and the same across the low word's wrap, an hour into a run or more.
#include <gtest/gtest.h>

#include <cstdint>

#include "serial/field_reader.h"
#include "tests/serial/serial_fixture.h"

namespace scanpipe {
namespace {

using Nanoseconds = sim::SimClock::Nanoseconds;
constexpr Nanoseconds kTick = sim::SimClock::kTickPeriod;
constexpr Nanoseconds kMillisecond = 1'000'000;

class TimedWaitTest : public testing::SerialTest {
 protected:
  TimedWaitTest() { OpenProgramPort(1); }

  void SetTickCount(std::uint32_t count) {
    machine().memory.WriteWord(platform::bda::kTickCount, static_cast<std::uint16_t>(count));
    machine().memory.WriteWord(platform::bda::kTickCount + 2, static_cast<std::uint16_t>(count >> 16));
  }

  // How long a field wait of `ticks` took to give error 24.
  Nanoseconds TimeOutAfter(std::uint32_t ticks) {
    FieldReader reader({.timeoutTicks = ticks});
    const Nanoseconds start = machine().clock.now();
    EXPECT_EQ(ErrorOf([&] { reader.Next(runTime(), 1); }), 24);
    return machine().clock.now() - start;
  }
};

TEST_F(TimedWaitTest, AWaitStartedLateInATickStillWaitsItsWholeTime) {
  constexpr std::uint32_t kTicks = 5;
  for (const Nanoseconds beforeTheTick : {1 * kMillisecond, kTick / 2, kTick - 1}) {
    SCOPED_TRACE(beforeTheTick);
    machine().clock.AdvanceTo(machine().clock.NextTickTime() - beforeTheTick);
    const Nanoseconds waited = TimeOutAfter(kTicks);
    EXPECT_GE(waited, kTicks * kTick);
    EXPECT_LE(waited, (kTicks + 1) * kTick);
  }
}

TEST_F(TimedWaitTest, TheTimeOutHoldsAcrossTheLowWordsWrap) {
  constexpr std::uint32_t kTicks = 20;
  // Starting 6 ticks before the low word wraps: in the first hour, and several hours in.
  for (const std::uint32_t start : {0x0000'FFFAu, 0x0001'FFFAu, 0x0017'FFFAu}) {
    SCOPED_TRACE(start);
    machine().clock.AdvanceTo(machine().clock.NextTickTime());  // counted just now
    SetTickCount(start);
    const Nanoseconds waited = TimeOutAfter(kTicks);
    EXPECT_GE(waited, kTicks * kTick);
    EXPECT_LE(waited, (kTicks + 2) * kTick);
  }
}

}  // namespace
}  // namespace scanpipe
