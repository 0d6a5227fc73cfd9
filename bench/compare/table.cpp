/*
 * Lays out the benchmark report as aligned text columns on standard output. Print goes over the
 * stored rows twice, first to find each column's widest cell and then to write, so nothing is
 * printed until all widths are known. The free functions below turn measured values into the
 * strings a row holds.
 */
#include "bench/compare/table.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace bench {

namespace {

constexpr int kColumns = 6;

std::array<std::string, kColumns> Cells(const Row& row) {
  return {row.figure, row.scanpipe, row.anchor, row.ratio, row.target, row.met};
}

// The format must take exactly one double; snprintf cuts a result longer than 63 characters.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

void Table::Print() const {
  const Row heading{"figure", "scanpipe", "anchor", "ratio", "target", "met?"};
  std::array<std::size_t, kColumns> widths{};
  for (const Row& row : rows_) {
    const auto cells = Cells(row);
    for (int i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], cells[i].size());
  }
  const auto headings = Cells(heading);
  for (int i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], headings[i].size());
  auto line = [&](const std::array<std::string, kColumns>& cells) {
    std::string text;
    for (int i = 0; i < kColumns; ++i) {
      text += cells[i];
      // The subtraction is unsigned, so widths must already cover every cell, headings included. A
      // 7-character cell in a column 8 wide gets 3 blanks.
      if (i + 1 < kColumns) text += std::string(widths[i] - cells[i].size() + 2, ' ');
    }
    std::printf("%s\n", text.c_str());
  };
  line(headings);
  std::array<std::string, kColumns> rule;
  for (int i = 0; i < kColumns; ++i) rule[i] = std::string(widths[i], '-');
  line(rule);
  for (const Row& row : rows_) line(Cells(row));
  if (!notes_.empty()) std::printf("\n");
  for (const std::string& note : notes_) std::printf("%s\n", note.c_str());
}

std::string Ms(double milliseconds) {
  // 1500 gives "1.500 s", 999.5 gives "999.500 ms".
  if (milliseconds >= 1000) return Format("%.3f s", milliseconds / 1000);
  return Format("%.3f ms", milliseconds);
}

std::string Ratio(double value) { return Format("%.2f", value); }

std::string Kib(long kibibytes) { return std::to_string(kibibytes) + " KiB"; }

std::string Met(bool met) { return met ? "yes" : "NO"; }

}  // namespace bench
