#pragma once
// The report: one row a figure, scanpipe beside the tool a user would pick instead.

#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string figure;
  std::string scanpipe;
  std::string anchor;
  std::string ratio;
  std::string target;
  std::string met;
};

class Table {
 public:
  void Add(Row row) { rows_.push_back(std::move(row)); }
  void Note(std::string note) { notes_.push_back(std::move(note)); }
  void Print() const;

 private:
  std::vector<Row> rows_;
  std::vector<std::string> notes_;
};

// "1.23 ms" and the like, and a ratio "0.97".
std::string Ms(double milliseconds);
std::string Ratio(double value);
std::string Kib(long kibibytes);
// "yes" or "NO", the way the last column reads.
std::string Met(bool met);

}  // namespace bench
