#pragma once
// The text page of video memory mirrored to a terminal. The terminal cannot be addressed like a
// screen, so the mirror prints each character where the terminal's cursor already is: it tracks
// that cursor as a (row, column) of the 80x25 page and reaches a later cell with new lines and
// the row's own blanks. The window's scroll is left to the terminal: text already shown moves up
// with it. Row 25 lies outside the text window and is not shown.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scanpipe::host {

class TerminalMirror {
 public:
  using Sink = std::function<void(std::string_view)>;

  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kWindowRows = 24;
  static constexpr std::uint32_t kRowBytes = kColumns * 2;
  static constexpr std::uint32_t kPageBytes = kRows * kRowBytes;
  // Where a shell leaves the cursor after Enter: a fresh line at the bottom of the window, so
  // that output scrolls line by line from there.
  static constexpr int kFreshLineRow = kWindowRows - 1;

  // A raw terminal needs a carriage return with each line feed; one that adds it itself, or a
  // file, takes the line feed alone.
  static constexpr std::string_view kRawNewLine = "\r\n";
  static constexpr std::string_view kLineFeed = "\n";

  // The terminal's cursor starts at (startRow, startColumn), counted from 0.
  explicit TerminalMirror(Sink sink, std::string_view newLine = kRawNewLine,
                          int startRow = kFreshLineRow, int startColumn = 0);

  // The page's video memory as the program uses it; offsets count from the page's start and lie
  // below kPageBytes.
  std::uint8_t Read(std::uint32_t offset) const { return page_[offset]; }
  void Write(std::uint32_t offset, std::uint8_t value);
  void MoveWords(std::uint32_t destination, std::uint32_t source, std::uint32_t words);
  void FillWords(std::uint32_t destination, std::uint16_t value, std::uint32_t words);

  // The hardware cursor set through the BIOS: the terminal's cursor goes there too.
  void SetCursor(int row, int column);
  // At the end: a last line that has text on it is ended, so the shell's prompt starts afresh.
  void Finish();

 private:
  void Store(std::uint32_t offset, std::uint8_t value);
  void ShowCell(int row, int column);
  void MoveTo(int row, int column);
  void Flush();

  Sink sink_;
  std::string newLine_;
  std::vector<std::uint8_t> page_;
  int row_;
  int column_;  // kColumns after the last cell of a row: the terminal waits to wrap
  bool scrollFillOwed_ = false;  // the blank bottom row that completes a scroll comes next
  std::string pending_;
};

}  // namespace scanpipe::host
