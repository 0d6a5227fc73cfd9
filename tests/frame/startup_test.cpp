// The start-up frame: its checks, the vectors it holds while the program runs, the timer reset.

#include "frame/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/run_time.h"
#include "platform/sim/sim_pc.h"

namespace scanpipe {
namespace {

using sim::In;
using sim::IoAccess;
using sim::Out;

// 1.99 and 2.0 sit on either side of the limit, which shows that the major number decides.
TEST(StartupTest, UnderDos1RefusesThroughDosAndEndsByFunction00) {
  const struct {
    std::uint8_t major;
    std::uint8_t minor;
    bool runs;
  } cases[] = {{1, 10, false}, {1, 99, false}, {2, 0, true}, {2, 11, true}};
  for (const auto& c : cases) {
    // A fresh machine for each case, so that output and cursor calls of one do not count in the
    // next.
    sim::SimPc machine;
    machine.dos.SetVersion(c.major, c.minor);
    // The version is checked first, so its message wins over the memory's.
    if (!c.runs) machine.dos.SetAvailableParagraphs(0x100);
    bool entered = false;
    StartProgram(machine.pc(), [&entered](RunTime&) { entered = true; });
    const std::string version = std::to_string(c.major) + "." + std::to_string(c.minor);
    EXPECT_EQ(entered, c.runs) << version;
    EXPECT_EQ(machine.dos.standardOutput(), c.runs ? "" : "Requires DOS 2/3.XX") << version;
    EXPECT_EQ(machine.dos.terminatedByFunction00(), !c.runs) << version;
    // Refused, the screen writer never started.
    EXPECT_EQ(machine.video.cursorShapeCalls().empty(), !c.runs) << version;
  }
}

// 0x1563 and 0x1564 hold the limit to the paragraph; 0x1564 paragraphs are 87616 bytes.
TEST(StartupTest, MemoryCheckNeeds1564hParagraphsFromThePsp) {
  const struct {
    std::uint16_t available;
    bool runs;
  } cases[] = {{0x1563, false}, {0x1564, true}, {0x8000, true}};
  for (const auto& c : cases) {
    sim::SimPc machine;
    machine.dos.SetAvailableParagraphs(c.available);
    bool entered = false;
    StartProgram(machine.pc(), [&entered](RunTime&) { entered = true; });
    EXPECT_EQ(entered, c.runs) << c.available;
    EXPECT_EQ(machine.dos.standardOutput(), c.runs ? "" : "Program too big") << c.available;
    // This refusal hands back return code 1, so it must not end through function 00, which carries
    // no code.
    EXPECT_EQ(machine.dos.returnCode(), c.runs ? 0 : 1) << c.available;
    EXPECT_FALSE(machine.dos.terminatedByFunction00());
  }
}

TEST(StartupTest, MemoryTopIsTheEndOfTheGrownBlock) {
  sim::SimPc machine;
  machine.dos.SetAvailableParagraphs(0x2000);
  std::uint16_t top = 0;
  StartProgram(machine.pc(), [&top](RunTime& runTime) { top = runTime.startup.memoryTop; });
  // Both sides are segment numbers, so the paragraph count is added without scaling.
  EXPECT_EQ(top, sim::SimDos::kPspSegment + 0x2000);
}

// Calls the vector once while the program runs and once after it has ended, and counts which calls
// reach the handler that was there before.
TEST(StartupTest, CriticalErrorVectorIsTheRunTimesOnlyWhileItRuns) {
  for (const bool refused : {false, true}) {
    sim::SimPc machine;
    if (refused) machine.dos.SetAvailableParagraphs(0x100);
    int dosOwnHandlerCalls = 0;
    machine.cpu.vectorEntry(platform::vectors::kCriticalError) =
        [&dosOwnHandlerCalls](platform::Registers&) { ++dosOwnHandlerCalls; };
    // Stays 0 in the refused run, whose program body is never entered; in the other, DI = 2 is
    // recorded as 3.
    std::uint16_t slot = 0;
    StartProgram(machine.pc(), [&](RunTime& runTime) {
      platform::Registers registers{.ax = 0x0001, .di = 0x0002};
      machine.cpu.Call(platform::vectors::kCriticalError, registers);
      slot = runTime.errors.criticalErrorSlot;
    });
    EXPECT_EQ(dosOwnHandlerCalls, 0) << refused;
    EXPECT_EQ(slot, refused ? 0 : 3);
    platform::Registers registers;
    // This call comes after the end, so it must reach the earlier handler, whether the start was
    // refused or not.
    machine.cpu.Call(platform::vectors::kCriticalError, registers);
    EXPECT_EQ(dosOwnHandlerCalls, 1) << "given back; refused " << refused;
  }
}

TEST(StartupTest, CriticalErrorHandlerRecordsTheCodePlusOneAndAnswersIgnore) {
  const struct {
    std::uint16_t di;
    std::uint16_t slot;
  } cases[] = {{0x0000, 1}, {0x0002, 3}, {0x000C, 13}, {0x000F, 16}, {0xFF1A, 11}};
  // The low four bits of DI count, plus one: 0xFF1A has 0xA there and gives 11. The one added
  // keeps code 0 apart from an empty slot.
  for (const auto& c : cases) {
    sim::SimPc machine;
    RunTime runTime(machine.pc());
    // AL starts as 3, so the 0 found afterwards must have been written by the handler.
    platform::Registers registers{.ax = 0x1203, .di = c.di};
    CriticalErrorHandler(runTime, registers);
    EXPECT_EQ(runTime.errors.criticalErrorSlot, c.slot) << c.di;
    EXPECT_EQ(registers.ax & 0xFF, 0) << c.di;
  }
}

// Checks the port accesses of InitialiseProgram, their order, the tick they fall in and the
// interrupt flag during the writes.
TEST(StartupTest, InitialiseProgramResetsTheTimerAfterOneTick) {
  sim::SimPc machine;
  constexpr std::uint8_t kSpeakerFound = 0x4F;  // gate and data on, as a beep leaves them
  struct Seen {
    std::uint16_t tick;
    bool interruptsEnabled;
  };
  std::vector<Seen> writes;
  // Notes the tick and the interrupt flag at the moment of a write, which the bus log compared
  // below does not show.
  auto record = [&](std::uint16_t, std::uint8_t) {
    writes.push_back({machine.tickCount(), machine.cpu.interruptFlag()});
  };
  machine.bus.Attach(platform::ports::kSpeakerControl, 1,
                     [](std::uint16_t) { return kSpeakerFound; }, record);
  machine.bus.Attach(platform::ports::kTimerCounter0, 4, [](std::uint16_t) -> std::uint8_t { return 0; },
                     record);
  std::uint16_t before = 0;
  std::uint16_t after = 0;
  StartProgram(machine.pc(), [&](RunTime& runTime) {
    before = machine.tickCount();
    // Drops what StartProgram did on the bus, so that the log begins with InitialiseProgram.
    machine.bus.ClearLog();
    InitialiseProgram(runTime);
    after = machine.tickCount();
  });
  EXPECT_EQ(after, before + 1);
  // The speaker's two low bits go off and the others stay: 0x4F becomes 0x4C. The timer then gets
  // its mode and a count of 0, low byte first, which the chip takes as 65536.
  const std::vector<IoAccess> expected = {
      In(0x61, kSpeakerFound), Out(0x61, 0x4C), Out(0x43, 0x36), Out(0x40, 0), Out(0x40, 0)};
  // 0x22 ports from 0x40 reach exactly to 0x61, so timer and speaker accesses are compared in one
  // sequence.
  EXPECT_EQ(machine.bus.LogOf(0x40, 0x22), expected);
  // The list covers the whole run, so four writes also mean that StartProgram made none of its own
  // to these ports.
  ASSERT_EQ(writes.size(), 4u);
  // All the writes fall in the tick just begun, with interrupts off so that no handler can come
  // between them.
  for (const Seen& seen : writes) {
    EXPECT_EQ(seen.tick, before + 1);
    EXPECT_FALSE(seen.interruptsEnabled);
  }
  EXPECT_TRUE(machine.cpu.interruptFlag());
}

}  // namespace
}  // namespace scanpipe
