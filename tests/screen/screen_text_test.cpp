// Where text lands: the fit test, the wrap, the owed scroll and the window's scroll.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screen/screen_fixture.h"
#include "tests/support/case_name.h"

namespace scanpipe {
namespace {

using testing::BlockCall;
using testing::Letters;
using testing::ScreenOnSim;
using testing::ScreenSetup;

// One call on the writer. The length is the number of letters to send and has no meaning for a
// line end.
struct Step {
  enum class Kind { kPrint, kWrite, kLineEnd } kind;
  std::size_t length = 0;
};
Step Print(std::size_t length) { return {Step::Kind::kPrint, length}; }
Step Write(std::size_t length) { return {Step::Kind::kWrite, length}; }
Step LineEnd() { return {Step::Kind::kLineEnd}; }

// A start position, the calls made from there, and where the writer must stand afterwards with how
// many scrolls behind it.
struct FlowCase {
  std::string name;
  std::uint8_t mode;
  int startRow;  // counted from 1, as the writer counts
  int startColumn;
  std::vector<Step> steps;
  int row;  // where the writer stands afterwards; column 0 = scroll owed
  int column;
  int scrolls;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the struct's raw bytes.
void PrintTo(const FlowCase& c, std::ostream* out) { *out << c.name; }

class ScreenFlowTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(ScreenFlowTest, EndsAtTheExpectedPositionAfterTheExpectedScrolls) {
  const FlowCase& c = GetParam();
  ScreenOnSim screen({.mode = c.mode,
                      .biosRow = static_cast<std::uint8_t>(c.startRow - 1),
                      .biosColumn = static_cast<std::uint8_t>(c.startColumn - 1)});
  screen.Start();
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::Kind::kPrint: ScreenPrintItem(screen.runTime, Letters(step.length)); break;
      case Step::Kind::kWrite: ScreenWriteText(screen.runTime, Letters(step.length)); break;
      case Step::Kind::kLineEnd: ScreenLineEnd(screen.runTime); break;
    }
  }
  EXPECT_EQ(screen.position(), std::make_pair(c.row, c.column));
  EXPECT_EQ(screen.memory.scrolls(), c.scrolls);
}

// At column 70 of 80 there is room for 11 bytes. An item of 11 stays and leaves the writer at row
// 2, column 1; one of 12 moves first and ends at column 13. An item longer than a row can't fit
// anywhere, so 100 bytes wrap in place: 11, 80 and 9, ending at column 10 of row 3. Filling row 24
// only owes a scroll; the next byte pays it, and a line end pays it and then scrolls for itself.
// Writing 250 bytes from the start of row 24 takes three scrolls and leaves 10 on the row.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenFlowTest,
    ::testing::Values(
        FlowCase{"ShortItemStaysOnTheRow", 3, 1, 1, {Print(10)}, 1, 11, 0},
        FlowCase{"ItemFillingTheRestOfTheRowStaysOnIt", 3, 1, 70, {Print(11)}, 2, 1, 0},
        FlowCase{"ItemOneTooLongMovesToTheNextRow", 3, 1, 70, {Print(12)}, 2, 13, 0},
        FlowCase{"WholeRowItemMovesToTheNextRow", 3, 1, 5, {Print(80)}, 3, 1, 0},
        FlowCase{"TwentyBytesAtColumn70MoveFirst", 3, 1, 70, {Print(20)}, 2, 21, 0},
        FlowCase{"HundredBytesAtColumn70WrapInPlace", 3, 1, 70, {Print(100)}, 3, 10, 0},
        FlowCase{"WriteTextHasNoFitTest", 3, 1, 70, {Write(20)}, 2, 10, 0},
        FlowCase{"FullRowThenLineEndLeavesAnEmptyRow", 3, 1, 1, {Print(80), LineEnd()}, 3, 1, 0},
        FlowCase{"EmptyItemDoesNothing", 3, 5, 80, {Print(0), Write(0)}, 5, 80, 0},
        FlowCase{"LineEndOnRow24Scrolls", 3, 24, 7, {LineEnd()}, 24, 1, 1},
        FlowCase{"FullBottomRowOwesTheScroll", 3, 24, 1, {Print(80)}, 24, 0, 0},
        FlowCase{"LastCellOfRow24OwesTheScroll", 3, 24, 80, {Write(1)}, 24, 0, 0},
        FlowCase{"EmptyTextLeavesTheScrollOwed", 3, 24, 80, {Write(1), Write(0)}, 24, 0, 0},
        FlowCase{"NextByteScrollsFirst", 3, 24, 1, {Print(80), Write(1)}, 24, 2, 1},
        FlowCase{"OwedScrollThenLineEndScrollsTwice", 3, 24, 1, {Print(80), LineEnd()}, 24, 1, 2},
        FlowCase{"ItemAtAnOwedScrollHasNoLineEndBeforeIt", 3, 24, 1, {Print(80), Print(80)}, 24,
                 0, 1},
        FlowCase{"WrapOffRow24WithMoreToComeScrollsAtOnce", 3, 24, 75, {Write(10)}, 24, 5, 1},
        FlowCase{"LongTextScrollsOncePerRowCrossed", 3, 24, 1, {Write(250)}, 24, 11, 3},
        FlowCase{"FortyColumnsWrapAt40", 1, 1, 1, {Print(66)}, 2, 27, 0},
        FlowCase{"FortyColumnsFitTest", 0, 1, 30, {Print(20)}, 2, 21, 0},
        FlowCase{"FortyColumnsLongItemWrapsInPlace", 1, 1, 30, {Print(41)}, 2, 31, 0},
        FlowCase{"FortyColumnsFullRowThenLineEnd", 1, 1, 1, {Print(40), LineEnd()}, 3, 1, 0},
        FlowCase{"FortyColumnsOwedScroll", 1, 24, 1, {Print(40)}, 24, 0, 0},
        FlowCase{"MonochromeModeIsEightyWide", 7, 1, 70, {Print(20)}, 2, 21, 0}),
    testing::CaseName());

TEST(ScreenTextTest, WrappedBytesContinueAtColumnOneOfTheNextRow) {
  ScreenOnSim screen({.biosColumn = 69});
  screen.Start();
  ScreenPrintItem(screen.runTime, Letters(100));
  sim::SimVideo& video = screen.machine.video;
  EXPECT_EQ(video.CharacterAt(1, 70), 'A');
  EXPECT_EQ(video.CharacterAt(1, 80), 'K');  // the 11th byte
  EXPECT_EQ(video.CharacterAt(2, 1), 'L');
  // Rows 1 and 2 take 11 and 80 bytes, so the last of the 100, index 99, is the ninth on row 3.
  EXPECT_EQ(video.CharacterAt(3, 9), Letters(100)[99]);
  EXPECT_EQ(video.AttributeAt(2, 1), 0x07);
}

// The writer gives CR, LF, tab and bell a cell each and never acts on them: six bytes advance the
// column from 1 to 7 and the row stays 1.
TEST(ScreenTextTest, ControlBytesAreShownAsGlyphs) {
  ScreenOnSim screen;
  screen.Start();
  ScreenWriteText(screen.runTime, {'A', 0x0D, 0x0A, 0x09, 0x07, 'B'});
  EXPECT_EQ(screen.Row(1).substr(0, 6), std::string("A\r\n\t\aB"));
  EXPECT_EQ(screen.position(), std::make_pair(1, 7));
}

TEST(ScreenTextTest, EachWriteAndLineEndPublishesThePositionToTheBios) {
  ScreenOnSim screen({.biosRow = 4, .biosColumn = 9});
  screen.Start();
  EXPECT_EQ(screen.biosPosition(), std::make_pair(4, 9));
  ScreenWriteText(screen.runTime, Letters(3));
  EXPECT_EQ(screen.biosPosition(), std::make_pair(4, 12));
  ScreenLineEnd(screen.runTime);
  EXPECT_EQ(screen.biosPosition(), std::make_pair(5, 0));
  // Nothing moves the hardware cursor while the program runs.
  EXPECT_TRUE(screen.machine.video.cursorPositionCalls().empty());
}

// In 80 columns the move copies 23 * 80 = 1840 words from row 2 to row 1, and the fill starts 3680
// bytes into the page. Addresses count bytes but lengths count words, so only the addresses carry
// the factor 2. The fill word 0x0720 is a blank with attribute 0x07.
TEST(ScreenTextTest, ScrollIsOneMoveOfTwentyThreeRowsAndOneFillOfRow24) {
  for (const std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{3}}) {
    ScreenOnSim screen({.mode = mode, .biosRow = 23});
    screen.Start();
    // Leaves just the line end's own calls to compare, whatever Start recorded.
    screen.memory.calls.clear();
    ScreenLineEnd(screen.runTime);
    const std::uint32_t width = mode == 1 ? 40 : 80;
    const std::uint32_t page = platform::Physical(platform::kColourVideoSegment, 0);
    const std::vector<BlockCall> expected = {
        {BlockCall::Kind::kMove, page, page + 2 * width, 23 * width},
        {BlockCall::Kind::kFill, page + 23 * 2 * width, 0x0720, width},
    };
    EXPECT_EQ(screen.memory.calls, expected) << "mode " << int{mode};
  }
}

TEST(ScreenTextTest, ScrollMovesTheWindowUpAndNeverTouchesRow25) {
  ScreenOnSim screen;
  screen.Start();
  sim::SimVideo& video = screen.machine.video;
  // What DOS left on the bottom row: the writer must never reach it.
  for (int column = 1; column <= 80; ++column) {
    // Row 25 begins after 24 * 80 cells. The word 0x1E5A is a 'Z' with attribute 0x1E, a pair the
    // writer never produces here, since its own cells carry 0x07.
    screen.machine.memory.WriteWord(platform::Physical(platform::kColourVideoSegment, 0) +
                                        2 * (24 * 80 + column - 1),
                                    0x1E5A);
  }
  // The first 23 line ends walk from row 1 down to row 24; the other seven each scroll.
  for (int line = 0; line < 30; ++line) {
    ScreenPrintItem(screen.runTime, Letters(5, static_cast<char>('A' + line % 26)));
    ScreenLineEnd(screen.runTime);
  }
  ScreenWriteText(screen.runTime, Letters(200));  // wraps and scrolls inside the text too
  for (int column = 1; column <= 80; ++column) {
    // ASSERT stops at the first damaged column instead of reporting all 80.
    ASSERT_EQ(video.CharacterAt(25, column), 'Z') << column;
    ASSERT_EQ(video.AttributeAt(25, column), 0x1E) << column;
  }
  // The last printed lines stand above the wrapped text, newest lowest.
  const Text wrapped = Letters(200);
  // The last of the 30 lines has index 29, and 29 % 26 = 3 makes it start at 'D'. It stood on row
  // 23 when the long text began on row 24, and the text's two scrolls lifted it to row 21.
  EXPECT_EQ(screen.Row(21).substr(0, 6), "DEFGH ");
  EXPECT_EQ(screen.Row(22), std::string(wrapped.begin(), wrapped.begin() + 80));
  EXPECT_EQ(screen.Row(23), std::string(wrapped.begin() + 80, wrapped.begin() + 160));
  // 200 letters leave 40 for the third row; the rest of it must be the blanks of the scroll's
  // fill.
  EXPECT_EQ(screen.Row(24), std::string(wrapped.begin() + 160, wrapped.end()) + std::string(40, ' '));
  EXPECT_EQ(video.AttributeAt(24, 80), 0x07);
}

}  // namespace
}  // namespace scanpipe
