/*
 * Exercises how the simulated CPU takes hardware interrupts and how a halt moves simulated time
 * forward. The fixture unmasks IRQ3 and installs a handler; the tests then drive the PIC line
 * directly or from the clock's schedule and read the recorded entries, the interrupt flag and the
 * tick count.
 */
#include "platform/sim/sim_cpu.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/sim_pc.h"

namespace scanpipe::sim {
namespace {

// A device on IRQ3 whose handler records each entry and ends the interrupt.
struct Irq3Fixture : ::testing::Test {
  Irq3Fixture() {
    // Clearing bit 3 unmasks IRQ3 and leaves the other lines as they were.
    machine.pic.SetMask(static_cast<std::uint8_t>(machine.pic.registers().imr & ~0x08));
    machine.cpu.vectorEntry(platform::vectors::kIrq3) = [this](platform::Registers&) {
      entries.push_back(machine.cpu.interruptFlag());
      // Without the end of interrupt the 8259 keeps IRQ3 in service and holds back its next
      // request.
      machine.bus.Out(platform::ports::kPicCommand, platform::pic::kEndOfInterrupt);
    };
  }
  void Pulse() {
    machine.pic.SetLine(3, true);
    machine.pic.SetLine(3, false);
  }
  SimPc machine;
  std::vector<bool> entries;  // the interrupt flag as each handler entry found it
};

TEST_F(Irq3Fixture, RequestWaitsWhileDisabledAndIsTakenAtEnable) {
  machine.cpu.Disable();
  machine.pic.SetLine(3, true);
  EXPECT_TRUE(entries.empty());
  machine.cpu.Enable();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0]) << "a handler runs with interrupts disabled";
  EXPECT_TRUE(machine.cpu.interruptFlag()) << "IRET gives the flag back";
}

TEST_F(Irq3Fixture, MaskedLineIsNotDelivered) {
  machine.pic.SetMask(0xFF);
  Pulse();
  EXPECT_TRUE(entries.empty());
}

TEST_F(Irq3Fixture, SwapVectorRestoresTheFlagItFound) {
  platform::InterruptHandler slot = [](platform::Registers&) {};
  machine.cpu.Disable();
  // Vector 0Bh belongs to IRQ3. Swapping once with the flag off and once with it on catches a swap
  // that leaves the flag in one fixed state.
  machine.cpu.SwapVector(0x0B, slot);
  EXPECT_FALSE(machine.cpu.interruptFlag());
  machine.cpu.Enable();
  machine.cpu.SwapVector(0x0B, slot);
  EXPECT_TRUE(machine.cpu.interruptFlag());
}

TEST_F(Irq3Fixture, HaltRunsTheTimelineUpToTheFirstInterrupt) {
  bool early = false;
  // This event raises no interrupt, so the halt must run past it to the pulse at 2 ms.
  machine.clock.Schedule(1'000'000, [&] { early = true; });
  machine.clock.Schedule(2'000'000, [&] { Pulse(); });
  machine.cpu.WaitForInterrupt();
  EXPECT_TRUE(early);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(machine.clock.now(), 2'000'000u);
  EXPECT_EQ(machine.tickCount(), 0) << "no tick passed before the device's interrupt";
}

TEST_F(Irq3Fixture, HaltWithNothingScriptedEndsAtTheNextTick) {
  machine.cpu.WaitForInterrupt();
  EXPECT_EQ(machine.tickCount(), 1);
  EXPECT_EQ(machine.clock.now(), SimClock::kTickPeriod);
}

TEST_F(Irq3Fixture, EndlessWaitIsReportedInsteadOfHanging) {
  // The loop has no exit of its own; the exception at the idle limit ends it.
  machine.cpu.SetIdleTickLimit(100);
  EXPECT_THROW(
      {
        for (;;) machine.cpu.WaitForInterrupt();
      },
      WouldWaitForever);
  EXPECT_EQ(machine.tickCount(), 100);
}

}  // namespace
}  // namespace scanpipe::sim
