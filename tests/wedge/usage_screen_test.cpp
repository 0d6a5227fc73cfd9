// The usage screen as the whole program shows it, on 80 and on 40 columns.

#include "wedge/usage_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sim_fixture.h"

namespace scanpipe {
namespace {

using testing::RunProgramOnSim;

// The parameter is the BIOS video mode that is installed before the program runs.
class UsageScreenTest : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(UsageScreenTest, FiveLinesFromColumnOneWrappingWithoutExtraLineEnds) {
  const std::uint8_t mode = GetParam();
  // Modes 0 and 1 are the 40-column text modes.
  const int width = mode <= 1 ? 40 : 80;
  sim::SimPc machine;
  machine.video.Install(sim::Adapter::kVga, mode);
  RunProgramOnSim(machine, "");

  // Follows the row, counted from 1, on which the next usage line should begin.
  int row = 1;
  for (const std::string_view line : kUsageLines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      // At 40 columns the byte with index 40 belongs one row down in column 1: 40 / 40 is 1 and 40
      // % 40 is 0.
      const int cellRow = row + static_cast<int>(i) / width;
      const int cellColumn = 1 + static_cast<int>(i) % width;
      ASSERT_EQ(machine.video.CharacterAt(cellRow, cellColumn), line[i])
          << line << " byte " << i + 1;
      ASSERT_EQ(machine.video.AttributeAt(cellRow, cellColumn), 0x07);
    }
    // Subtracting 1 keeps a line that exactly fills its row on that row: for 40 bytes, 39 / 40 is
    // 0.
    const int lastRow = row + static_cast<int>(line.size() - 1) / width;
    const int after = 1 + static_cast<int>(line.size()) % width;
    // A line that fills its last row has no cell after it to check. Elsewhere the cell must still
    // read 0, since a written blank would be 20h.
    if (line.size() % width != 0) {
      EXPECT_EQ(machine.video.CharacterAt(lastRow, after), 0) << "after " << line;
    }
    // The wrap already moved on after a full row; the line end moves one row further.
    row += static_cast<int>(line.size()) / width + 1;
  }
  // Calling back() on an empty list is undefined, so this check has to stop the test.
  ASSERT_FALSE(machine.video.cursorPositionCalls().empty());
  EXPECT_EQ(machine.video.cursorPositionCalls().back(),
            (sim::CursorPositionCall{0, static_cast<std::uint8_t>(row - 1), 0}));
  EXPECT_EQ(machine.dos.returnCode(), 0);
  EXPECT_TRUE(machine.dos.standardOutput().empty());  // the screen, never DOS
}

// Mode 3 gives 80 columns and mode 1 gives 40.
INSTANTIATE_TEST_SUITE_P(Modes, UsageScreenTest, ::testing::Values(3, 1),
                         [](const auto& info) {
                           return info.param <= 1 ? "FortyColumns" : "EightyColumns";
                         });

TEST(UsageScreenTest, EightyColumnsPutEachLineOnItsRow) {
  sim::SimPc machine;
  // A tail of blanks alone brings up the usage screen just as an empty one does.
  RunProgramOnSim(machine, "   ");
  for (int row = 1; row <= 5; ++row) {
    const std::string_view line = kUsageLines[static_cast<std::size_t>(row - 1)];
    const std::vector<std::uint8_t> cells = machine.video.RowText(row);
    EXPECT_EQ(std::string(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(line.size())),
              line);
  }
  // Cursor calls count rows from 0, so row 5 is the sixth row, just below the five lines.
  EXPECT_EQ(machine.video.cursorPositionCalls().back(), (sim::CursorPositionCall{0, 5, 0}));
}

TEST(UsageScreenTest, FirstLineThatWouldCrossTheRowEndStartsOnTheNextRow) {
  sim::SimPc machine;
  machine.video.PlaceCursor(0, 2, 76);  // row 3, column 77: four cells left for "Usage:"
  RunProgramOnSim(machine, "");
  const std::vector<std::uint8_t> cells = machine.video.RowText(4);
  EXPECT_EQ(std::string(cells.begin(), cells.begin() + 6), "Usage:");
  // The line moves down whole, so no part of it is left in the cell where the cursor stood.
  EXPECT_EQ(machine.video.CharacterAt(3, 77), 0);
}

TEST(UsageScreenTest, InvalidPortShowsTheUsageAndReturnsTwo) {
  sim::SimPc machine;
  // A rejected port shows the same screen as an empty tail, but the return code is 2 where the
  // empty tail gives 0.
  RunProgramOnSim(machine, " COM5,X");
  const std::vector<std::uint8_t> cells = machine.video.RowText(1);
  EXPECT_EQ(std::string(cells.begin(), cells.begin() + 6), "Usage:");
  EXPECT_EQ(machine.dos.returnCode(), 2);
}

}  // namespace
}  // namespace scanpipe
