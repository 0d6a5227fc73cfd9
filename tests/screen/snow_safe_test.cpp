// The snow-safe store and scroll, as the I/O log shows them against the memory accesses.

#include <gtest/gtest.h>

#include <vector>

#include "tests/screen/screen_fixture.h"

namespace scanpipe {
namespace {

using sim::In;
using sim::IoAccess;
using sim::Out;
using testing::Letters;
using testing::ScreenOnSim;

constexpr std::uint16_t kStatus = platform::ports::kColourCrtStatus;
constexpr std::uint16_t kModeSelect = platform::ports::kCgaModeSelect;
constexpr std::uint32_t kVideo = 0xB8000;

// The accesses from one log position up to, but not including, another. Both must lie within the
// log, with from not after to.
std::vector<IoAccess> Between(const std::vector<IoAccess>& log, std::size_t from, std::size_t to) {
  return {log.begin() + static_cast<std::ptrdiff_t>(from), log.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Two cells are written so that the second shows the wait is made per cell, not once per text.
TEST(SnowSafeTest, EachCellWaitsForTheEndOfARetraceAndThenTheStartOfTheNext) {
  ScreenOnSim screen({.adapter = sim::Adapter::kCga});
  screen.Start();
  screen.machine.bus.In(kStatus);  // the status now reads "in retrace" first
  screen.machine.bus.ClearLog();
  screen.memory.Clear();
  ScreenWriteText(screen.runTime, Letters(2));

  const std::vector<IoAccess>& log = screen.machine.bus.log();
  std::vector<std::size_t> cellWrites;  // the I/O log position of each cell's character byte
  for (const auto& write : screen.memory.writes) {
    // Characters sit at even addresses and attributes at odd ones. The lower bound leaves out
    // writes to the BIOS data area, such as the cursor position.
    if (write.address >= kVideo && write.address % 2 == 0) cellWrites.push_back(write.ioBefore);
  }
  ASSERT_EQ(cellWrites.size(), 2u);
  // The first read finds a retrace already under way, which may be nearly over. The writer
  // therefore waits for 0, its end, and then for 1, the start of a full one, before it stores.
  EXPECT_EQ(Between(log, 0, cellWrites[0]),
            (std::vector<IoAccess>{In(kStatus, 1), In(kStatus, 0), In(kStatus, 1)}));
  EXPECT_EQ(Between(log, cellWrites[0], cellWrites[1]),
            (std::vector<IoAccess>{In(kStatus, 0), In(kStatus, 1)}));
  EXPECT_EQ(log.size(), cellWrites[1]);  // nothing after the last cell
}

// The display is switched off by clearing bit 0x08 of the mode byte, 0x2D to 0x25, and the BIOS's
// copy is written back afterwards.
TEST(SnowSafeTest, ScrollBlanksTheDisplayAroundTheMoveAndTheFill) {
  ScreenOnSim screen({.adapter = sim::Adapter::kCga, .biosRow = 23});
  screen.Start();
  screen.machine.memory.Write(platform::bda::kCgaModeSelectCopy, 0x2D);  // as the BIOS keeps it
  screen.machine.bus.ClearLog();
  screen.memory.Clear();
  ScreenLineEnd(screen.runTime);

  const std::vector<IoAccess>& log = screen.machine.bus.log();
  EXPECT_EQ(log, (std::vector<IoAccess>{Out(kModeSelect, 0x25), Out(kModeSelect, 0x2D)}));
  ASSERT_EQ(screen.memory.blockMarks.size(), 2u);
  // One port access before each block call places both the move and the fill between the two mode
  // writes.
  for (const auto& mark : screen.memory.blockMarks) EXPECT_EQ(mark.ioBefore, 1u);
}

TEST(SnowSafeTest, PlainProceduresTouchNoPort) {
  struct Case {
    sim::Adapter adapter;
    std::uint8_t mode;
    std::vector<std::string> environment;
  };
  const std::vector<Case> cases = {
      {sim::Adapter::kCga, 1, {}},                // 40 columns never snow
      {sim::Adapter::kCga, 3, {"CGASNOWCHK=N"}},  // the user says this CGA doesn't
      {sim::Adapter::kVga, 3, {}},
      {sim::Adapter::kMda, 7, {"CGASNOWCHK=Y"}},
  };
  for (const Case& c : cases) {
    ScreenOnSim screen({.adapter = c.adapter, .mode = c.mode, .biosRow = 23,
                        .environment = c.environment});
    screen.Start();
    // Port accesses made by Start, adapter detection included, are not under test.
    screen.machine.bus.ClearLog();
    ScreenWriteText(screen.runTime, Letters(100));
    ScreenLineEnd(screen.runTime);
    EXPECT_TRUE(screen.machine.bus.log().empty()) << int{c.mode};
    // From the start of row 24, 100 letters cross two row ends in 40 columns and one in 80; the
    // line end adds one more scroll, giving 3 and 2.
    EXPECT_EQ(screen.memory.scrolls(), c.mode == 1 ? 3 : 2) << int{c.mode};
  }
}

}  // namespace
}  // namespace scanpipe
