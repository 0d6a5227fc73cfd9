#pragma once
// The records the benches send down a line: numbers first..last, thirteen digits each (an EAN's
// length), each followed by `end`.

#include <cstdio>
#include <string>

namespace bench {

inline std::string NumberedRecords(int first, int last, const char* end = "\r") {
  std::string text;
  char record[32];
  for (int n = first; n <= last; ++n) {
    std::snprintf(record, sizeof record, "%013d%s", n, end);
    text += record;
  }
  return text;
}

}  // namespace bench
