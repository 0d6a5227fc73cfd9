// The writer's start and end: the position and cursor it takes over and hands back.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/screen/screen_fixture.h"

namespace scanpipe {
namespace {

using testing::Letters;
using testing::ScreenOnSim;

// One cursor shape word as the machine holds it before the start (found), and the word the writer
// must keep and put back at the end (saved).
struct ShapeCase {
  std::uint8_t mode;
  std::uint16_t found;
  std::uint16_t saved;
};

class CursorShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// Follows the shape through a whole run: Start corrects and saves it and hides the cursor,
// ScreenFinish restores the corrected word, not the one found.
TEST_P(CursorShapeTest, IsCorrectedHiddenWhileRunningAndRestoredAtTheEnd) {
  const ShapeCase& c = GetParam();
  // Mode 7 is the monochrome text mode, so it is paired with the MDA; the other cases run on the
  // VGA.
  ScreenOnSim screen({.adapter = c.mode == 7 ? sim::Adapter::kMda : sim::Adapter::kVga,
                      .mode = c.mode});
  screen.machine.video.SetCursorShapeAsFound(c.found);
  screen.Start();
  EXPECT_EQ(screen.runTime.screen.savedCursorShape, c.saved);
  EXPECT_TRUE(screen.runTime.screen.cursorHidden);
  ScreenFinish(screen.runTime);
  EXPECT_FALSE(screen.runTime.screen.cursorHidden);
  // Exactly two shape calls are allowed: the saved word with bit 0x2000 set, which hides the
  // cursor, then the saved word itself. Where that bit was already set, as in 0x2607, both calls
  // carry the same value and the cursor stays hidden afterwards.
  const std::vector<std::uint16_t> expected = {static_cast<std::uint16_t>(c.saved | 0x2000),
                                               c.saved};
  EXPECT_EQ(screen.machine.video.cursorShapeCalls(), expected);
}

// Two words are corrected: 0x0067 to 0x0607 in either mode, and 0x0607 to 0x0B0C in mode 7. The
// corrections don't chain, so 0x0067 in mode 7 stops at 0x0607. Bit 0x2000 is carried through:
// 0x2067 gives 0x2607, and 0x2607 in mode 7 gives 0x2B0C.
INSTANTIATE_TEST_SUITE_P(Shapes, CursorShapeTest,
                         ::testing::Values(ShapeCase{3, 0x0607, 0x0607},
                                           ShapeCase{3, 0x0B0C, 0x0B0C},
                                           ShapeCase{3, 0x0067, 0x0607},
                                           ShapeCase{3, 0x2067, 0x2607},
                                           ShapeCase{3, 0x2000, 0x2000},
                                           ShapeCase{7, 0x0607, 0x0B0C},
                                           ShapeCase{7, 0x2607, 0x2B0C},
                                           ShapeCase{7, 0x0067, 0x0607},
                                           ShapeCase{7, 0x0B0C, 0x0B0C}),
                         [](const auto& info) {  // e.g. Mode7Found0067
                           // Mode and found shape together must stay unique, as they alone make
                           // the test's name. The longest result is 16 characters, so 32 leaves
                           // room.
                           char name[32];
                           std::snprintf(name, sizeof name, "Mode%uFound%04X", unsigned{info.param.mode},
                                         unsigned{info.param.found});
                           return std::string(name);
                         });

TEST(ScreenInitTest, TakesOverTheBiosPositionCountedFromOne) {
  ScreenOnSim screen({.biosRow = 9, .biosColumn = 39});
  screen.Start();
  EXPECT_EQ(screen.position(), std::make_pair(10, 40));
  EXPECT_EQ(screen.memory.scrolls(), 0);
}

// The writer's window is rows 1 to 24. A start on row 25 scrolls that window once and begins at
// column 1 of row 24, giving up the column found, while row 25 keeps its content.
TEST(ScreenInitTest, StartOnRow25ScrollsOnceAndKeepsRow25) {
  for (const std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{7}}) {
    ScreenOnSim screen({.adapter = mode == 7 ? sim::Adapter::kMda : sim::Adapter::kVga,
                        .mode = mode, .biosRow = 24, .biosColumn = 5});
    const std::uint16_t segment = mode == 7 ? platform::kMonoVideoSegment : platform::kColourVideoSegment;
    const std::uint32_t width = mode == 1 ? 40 : 80;
    const std::uint32_t page = platform::Physical(segment, 0);
    // A cell is two bytes, character low and attribute high, and 23 full rows lie before row 24.
    // The write goes straight to the machine's memory, past the recorder.
    screen.machine.memory.WriteWord(page + 2 * (23 * width), 0x0741);  // 'A' on row 24
    screen.machine.memory.WriteWord(page + 2 * (24 * width), 0x0742);  // 'B' on row 25
    screen.Start();
    EXPECT_EQ(screen.position(), std::make_pair(24, 1)) << int{mode};
    EXPECT_EQ(screen.memory.scrolls(), 1) << int{mode};
    EXPECT_EQ(screen.machine.video.CharacterAt(23, 1), 'A') << int{mode};
    EXPECT_EQ(screen.machine.video.CharacterAt(24, 1), ' ') << int{mode};
    EXPECT_EQ(screen.machine.video.CharacterAt(25, 1), 'B') << int{mode};
    // The BIOS counts from 0, so (23, 0) is the same cell as the writer's (24, 1).
    EXPECT_EQ(screen.biosPosition(), std::make_pair(23, 0)) << int{mode};
  }
}

// A row below the window ends as a start on row 25 does: row 24, column 1, one scroll. A column
// beyond the width moves to the next row instead: BIOS row 3 is row 4, and column 60 of 40 leads
// to row 5, column 1.
TEST(ScreenInitTest, PositionOutsideTheScreenIsBroughtIntoTheWindow) {
  {
    ScreenOnSim screen({.biosRow = 42, .biosColumn = 10});  // left by a 50-row mode
    screen.Start();
    EXPECT_EQ(screen.position(), std::make_pair(24, 1));
    EXPECT_EQ(screen.memory.scrolls(), 1);
  }
  {
    ScreenOnSim screen({.mode = 1, .biosRow = 3, .biosColumn = 60});  // left by an 80-column mode
    screen.Start();
    EXPECT_EQ(screen.position(), std::make_pair(5, 1));
  }
}

TEST(ScreenInitTest, WritesToTheActivePage) {
  struct Case {
    std::uint8_t mode;
    std::uint8_t page;
    // Page 2 at 0x1000 bytes a page starts at 0x2000; page 3 at 0x800 bytes a page starts at
    // 0x1800.
    std::uint16_t pageOffset;  // 40-column pages are half the size of 80-column ones
  };
  for (const Case& c : {Case{3, 2, 0x2000}, Case{1, 3, 0x1800}}) {
    ScreenOnSim screen({.mode = c.mode});
    screen.machine.video.SetActivePage(c.page);
    // The fixture placed the cursor on page 0, so the active page needs a position of its own
    // before Start reads it.
    screen.machine.video.PlaceCursor(c.page, 4, 2);
    screen.Start();
    EXPECT_EQ(screen.runTime.screen.pageOffset, c.pageOffset) << int{c.mode};
    ScreenWriteText(screen.runTime, Letters(2));
    EXPECT_EQ(screen.machine.video.CharacterAt(5, 3, c.page), 'A') << int{c.mode};
    EXPECT_EQ(screen.machine.video.CharacterAt(5, 3, 0), 0) << int{c.mode};
    // The BIOS keeps one cursor word per page, hence the step of two bytes. Two letters from
    // column 2 end at column 4 of row 4, which makes 0x0404.
    EXPECT_EQ(screen.machine.memory.ReadWord(platform::bda::kCursorPositions + 2 * c.page), 0x0404)
        << int{c.mode};
    ScreenFinish(screen.runTime);
    EXPECT_EQ(screen.machine.video.cursorPositionCalls(),
              (std::vector<sim::CursorPositionCall>{{c.page, 4, 4}}))
        << int{c.mode};
  }
}

TEST(ScreenFinishTest, PutsTheHardwareCursorWhereOutputStopped) {
  ScreenOnSim screen({.biosRow = 2});
  screen.Start();
  ScreenPrintItem(screen.runTime, Letters(7));
  ScreenFinish(screen.runTime);
  EXPECT_EQ(screen.machine.video.cursorPositionCalls(),
            (std::vector<sim::CursorPositionCall>{{0, 2, 7}}));
  EXPECT_EQ(screen.machine.video.modeSets(), 0);
}

// Eighty letters fill row 24 exactly, and the scroll waits for more output. With none to come,
// finishing must not scroll: the cursor goes to column 79 counted from 0, the last cell written.
TEST(ScreenFinishTest, WithAScrollOwedTheCursorStaysOnTheLastCellOfRow24) {
  ScreenOnSim screen({.biosRow = 23});
  screen.Start();
  ScreenWriteText(screen.runTime, Letters(80));
  EXPECT_EQ(screen.biosPosition(), std::make_pair(23, 79));
  ScreenFinish(screen.runTime);
  EXPECT_EQ(screen.machine.video.cursorPositionCalls(),
            (std::vector<sim::CursorPositionCall>{{0, 23, 79}}));
  EXPECT_EQ(screen.memory.scrolls(), 0);
}

TEST(ScreenFinishTest, LoadModeAfterFinishHidesTheCursorAgain) {
  ScreenOnSim screen;
  screen.Start();
  ScreenFinish(screen.runTime);
  ScreenLoadMode(screen.runTime);
  EXPECT_TRUE(screen.runTime.screen.cursorHidden);
  // Hidden by Start, restored by ScreenFinish, hidden again by ScreenLoadMode.
  EXPECT_EQ(screen.machine.video.cursorShapeCalls(),
            (std::vector<std::uint16_t>{0x2607, 0x0607, 0x2607}));
}

}  // namespace
}  // namespace scanpipe
