/*
 * Checks what a mirror of character-cell screen memory prints to a terminal as cells are written,
 * moved and filled. Screen plays the program that writes the cells and collects the printed bytes
 * in a string, which each test compares whole; some also read the memory back. What is printed
 * depends on where earlier calls left the terminal's cursor, so the order of calls is part of each
 * expectation.
 */
#include "platform/host/console/terminal_mirror.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace scanpipe::host {
namespace {

constexpr std::uint8_t kAttribute = 0x07;
constexpr std::uint16_t kBlankCell = 0x0720;
constexpr int kBottomRow = TerminalMirror::kWindowRows - 1;

// A mirror whose terminal is a string, written to as the screen writer writes: character and
// attribute of each cell in turn, and its scroll as one move and one fill.
struct Screen {
  explicit Screen(int startRow = TerminalMirror::kFreshLineRow, int startColumn = 0)
      : mirror([this](std::string_view bytes) { shown += bytes; }, TerminalMirror::kRawNewLine, startRow,
               startColumn) {}

  static std::uint32_t Cell(int row, int column) {
    // A cell takes two bytes, the character at the even offset and its attribute after it: row 0,
    // column 4 starts at offset 8.
    return static_cast<std::uint32_t>(row) * TerminalMirror::kRowBytes + 2u * column;
  }
  void Put(int row, int column, std::string_view text) {
    for (const char character : text) {
      mirror.Write(Cell(row, column), static_cast<std::uint8_t>(character));
      mirror.Write(Cell(row, column) + 1, kAttribute);
      ++column;
    }
  }
  void Scroll() {
    // Moves every window row but the top one up by one. The count is in words, one per cell; the
    // fill then blanks the bottom row, which the move leaves as it was.
    mirror.MoveWords(0, TerminalMirror::kRowBytes,
                     (TerminalMirror::kWindowRows - 1) * TerminalMirror::kColumns);
    mirror.FillWords(Cell(kBottomRow, 0), kBlankCell, TerminalMirror::kColumns);
  }

  // Declared before the mirror, whose callback appends to it, so that it is built first and
  // destroyed last.
  std::string shown;
  TerminalMirror mirror;
};

TEST(TerminalMirrorTest, TextOnTheCursorsLineAppearsAsWritten) {
  Screen screen;
  screen.Put(kBottomRow, 0, "Usage:");
  EXPECT_EQ(screen.shown, "Usage:");
}

TEST(TerminalMirrorTest, ScrollIsLeftToTheTerminalAndTheBottomRowStartsANewLine) {
  Screen screen;
  screen.Put(kBottomRow, 0, "Usage:");
  screen.Scroll();
  EXPECT_EQ(screen.shown, "Usage:") << "the scroll itself prints nothing";
  screen.Put(kBottomRow, 0, "SCANPIPE");
  screen.Scroll();
  screen.Put(kBottomRow, 0, "x");
  EXPECT_EQ(screen.shown, "Usage:\r\nSCANPIPE\r\nx");
  // Two scrolls have carried "Usage:" from the bottom row to two rows above it.
  EXPECT_EQ(screen.mirror.Read(Screen::Cell(kBottomRow - 2, 0)), 'U') << "memory scrolled too";
  EXPECT_EQ(screen.mirror.Read(Screen::Cell(kBottomRow, 1)), ' ');
}

TEST(TerminalMirrorTest, LaterCellsAreReachedWithNewLinesAndTheRowsBlanks) {
  struct Case {
    const char* name;
    int row, column;
    std::string expected;
  };
  const Case cases[] = {
      {"next column", 0, 1, "ab"},
      {"gap on the row", 0, 4, "a   b"},
      {"two rows down", 2, 3, "a\r\n\r\n   b"},
      {"start of the next row", 1, 0, "a\r\nb"},
      {"back on the same row", 0, 0, "a\rb"},
  };
  for (const Case& c : cases) {
    Screen screen(0, 0);
    screen.Put(0, 0, "a");
    screen.Put(c.row, c.column, "b");
    // The "a" leaves the cursor at column 1 of row 0. For row 2, column 3 that means two new lines
    // and then three blanks before the "b".
    EXPECT_EQ(screen.shown, c.expected) << c.name;
  }
}

TEST(TerminalMirrorTest, GoingBackOnARowReprintsWhatItHolds) {
  Screen screen(0, 0);
  screen.Put(0, 0, "abcd");
  screen.Put(0, 2, "X");
  // The carriage return goes to column 0, and "ab" is printed again to reach column 2; "d" is
  // still on the terminal and is not repeated.
  EXPECT_EQ(screen.shown, "abcd\rabX");
}

TEST(TerminalMirrorTest, ARowAboveTheCursorGoesOnAFreshLine) {
  Screen screen(0, 0);
  screen.Put(5, 0, "a");
  screen.Put(3, 2, "b");
  // Five new lines lead from row 0 to row 5. Row 3 then lies above the cursor, so its text goes on
  // the next line, after two blanks for columns 0 and 1.
  EXPECT_EQ(screen.shown, "\r\n\r\n\r\n\r\n\r\na\r\n  b");
}

TEST(TerminalMirrorTest, AFullRowWrapsOnceWithoutABlankLine) {
  Screen screen(0, 0);
  const std::string row(TerminalMirror::kColumns, 'x');
  screen.Put(0, 0, row);
  screen.Put(1, 0, "y");
  // The full row already leaves the cursor at the row's end; a wrap and a new line counted
  // separately would print an empty line here.
  EXPECT_EQ(screen.shown, row + "\r\ny");
}

TEST(TerminalMirrorTest, ControlBytesShowAsTheirGlyphs) {
  Screen screen;
  // The length is given because the text holds a zero byte, where a plain C string would end. That
  // byte shows as a blank, so two blanks stand before the last two glyphs.
  screen.Put(kBottomRow, 0, std::string_view("\x0D\x0A\x1A\x00 \x01\x07", 7));
  EXPECT_EQ(screen.shown, "♪◙→  ☺•");
}

TEST(TerminalMirrorTest, TheRowBelowTheWindowAndAttributesShowNothing) {
  Screen screen;
  screen.Put(TerminalMirror::kRows - 1, 0, "hidden");
  screen.mirror.Write(Screen::Cell(kBottomRow, 0) + 1, 0x70);
  EXPECT_EQ(screen.shown, "");
  EXPECT_EQ(screen.mirror.Read(Screen::Cell(TerminalMirror::kRows - 1, 0)), 'h');
}

TEST(TerminalMirrorTest, AFillThatIsNoScrollShowsItsCells) {
  Screen screen;
  // The low byte of the word is the character and the high byte its attribute: 0741h is 'A' with
  // attribute 07h.
  screen.mirror.FillWords(Screen::Cell(kBottomRow, 0), 0x0741, 3);
  EXPECT_EQ(screen.shown, "AAA");
}

TEST(TerminalMirrorTest, AMoveThatIsNoScrollShowsTheCellsItWrites) {
  Screen screen;
  screen.Put(kBottomRow, 0, "ab");
  // Copies two cells to just right of themselves, where the cursor already stands, so "ab" follows
  // without any movement.
  screen.mirror.MoveWords(Screen::Cell(kBottomRow, 2), Screen::Cell(kBottomRow, 0), 2);
  EXPECT_EQ(screen.shown, "abab");
}

TEST(TerminalMirrorTest, CursorMovesAndTheLastLineIsEndedOnce) {
  Screen screen;
  screen.Put(kBottomRow, 0, "Usage:");
  screen.Scroll();
  screen.mirror.SetCursor(kBottomRow, 0);  // where the writer stopped: column 1 of row 24
  screen.mirror.Finish();
  EXPECT_EQ(screen.shown, "Usage:\r\n") << "a cursor at a line's start needs no new line";

  Screen report;
  report.Scroll();
  report.Put(kBottomRow, 0, "Error 68");
  // Column 8 is where the eight characters of "Error 68" left the cursor, so this prints nothing;
  // the first Finish ends the line and the second adds nothing.
  report.mirror.SetCursor(kBottomRow, 8);
  report.mirror.Finish();
  report.mirror.Finish();
  EXPECT_EQ(report.shown, "\r\nError 68\r\n");
}

TEST(TerminalMirrorTest, LinesEndAsTheTerminalWants) {
  std::string shown;
  TerminalMirror mirror([&shown](std::string_view bytes) { shown += bytes; }, TerminalMirror::kLineFeed, 0, 0);
  mirror.Write(Screen::Cell(0, 0), 'a');
  mirror.Write(Screen::Cell(1, 0), 'b');
  mirror.Finish();
  EXPECT_EQ(shown, "a\nb\n");
}

TEST(TerminalMirrorTest, ACursorMoveAlongTheRowPassesOverItsText) {
  Screen screen(0, 0);
  screen.Put(0, 0, "abc");
  // Going back to column 1 prints a carriage return and "a"; going on to column 3 prints "bc", the
  // text passed over.
  screen.mirror.SetCursor(0, 1);
  screen.mirror.SetCursor(0, 3);
  EXPECT_EQ(screen.shown, "abc\rabc");
}

}  // namespace
}  // namespace scanpipe::host
