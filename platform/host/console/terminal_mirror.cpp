#include "platform/host/console/terminal_mirror.h"

#include <algorithm>

#include "platform/host/files/code_page_437.h"

namespace scanpipe::host {

namespace {
constexpr std::uint32_t kScrollWords = (TerminalMirror::kWindowRows - 1) * TerminalMirror::kColumns;
constexpr std::uint32_t kBottomRowOffset = (TerminalMirror::kWindowRows - 1) * TerminalMirror::kRowBytes;
}  // namespace

TerminalMirror::TerminalMirror(Sink sink, std::string_view newLine, int startRow, int startColumn)
    : sink_(std::move(sink)), newLine_(newLine), page_(kPageBytes, 0), row_(startRow), column_(startColumn) {}

void TerminalMirror::Write(std::uint32_t offset, std::uint8_t value) {
  scrollFillOwed_ = false;
  Store(offset, value);
  Flush();
}

void TerminalMirror::MoveWords(std::uint32_t destination, std::uint32_t source, std::uint32_t words) {
  scrollFillOwed_ = false;
  if (destination == 0 && source == kRowBytes && words == kScrollWords) {
    std::copy(page_.begin() + kRowBytes, page_.begin() + kRowBytes + 2 * kScrollWords, page_.begin());
    // The shown text moves up with the window. Once the cursor is above the window, further
    // scrolls only bring blank rows, which the new lines down to the next text show anyway.
    row_ = std::max(row_ - 1, -1);
    scrollFillOwed_ = true;
    return;
  }
  for (std::uint32_t i = 0; i < 2 * words; ++i) Store(destination + i, page_[source + i]);
  Flush();
}

void TerminalMirror::FillWords(std::uint32_t destination, std::uint16_t value, std::uint32_t words) {
  const bool scrollFill = scrollFillOwed_ && destination == kBottomRowOffset && words == kColumns;
  scrollFillOwed_ = false;
  for (std::uint32_t i = 0; i < words; ++i) {
    const std::uint32_t cell = destination + 2 * i;
    if (scrollFill) {
      // The terminal's own scroll already brought a blank line.
      page_[cell] = static_cast<std::uint8_t>(value);
      page_[cell + 1] = static_cast<std::uint8_t>(value >> 8);
    } else {
      Store(cell, static_cast<std::uint8_t>(value));
      Store(cell + 1, static_cast<std::uint8_t>(value >> 8));
    }
  }
  Flush();
}

void TerminalMirror::SetCursor(int row, int column) {
  scrollFillOwed_ = false;
  if (row >= kWindowRows || column >= kColumns) return;
  MoveTo(row, column);
  Flush();
}

void TerminalMirror::Finish() {
  if (column_ != 0) {
    pending_ += newLine_;
    ++row_;
    column_ = 0;
  }
  Flush();
}

void TerminalMirror::Store(std::uint32_t offset, std::uint8_t value) {
  page_[offset] = value;
  const bool character = offset % 2 == 0;  // the attribute byte changes nothing a terminal shows
  const int row = static_cast<int>(offset / kRowBytes);
  if (character && row < kWindowRows) ShowCell(row, static_cast<int>(offset % kRowBytes / 2));
}

void TerminalMirror::ShowCell(int row, int column) {
  MoveTo(row, column);
  pending_ += Cp437Glyph(page_[static_cast<std::uint32_t>(row) * kRowBytes + 2 * column]);
  ++column_;
}

void TerminalMirror::MoveTo(int row, int column) {
  if (row < row_) {
    // A terminal that only scrolls cannot go back up: the text goes on a fresh line instead.
    pending_ += newLine_;
    row_ = row;
    column_ = 0;
  }
  for (; row_ < row; ++row_) {
    pending_ += newLine_;
    column_ = 0;
  }
  if (column < column_) {
    pending_ += '\r';
    column_ = 0;
  }
  // The cells passed over are printed as they stand, blanks where nothing was written, so the
  // terminal's line shows what the row holds.
  for (; column_ < column; ++column_) {
    pending_ += Cp437Glyph(page_[static_cast<std::uint32_t>(row_) * kRowBytes + 2 * column_]);
  }
}

void TerminalMirror::Flush() {
  if (pending_.empty()) return;
  sink_(pending_);
  pending_.clear();
}

}  // namespace scanpipe::host
