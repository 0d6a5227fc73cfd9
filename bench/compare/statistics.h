#pragma once
// Order statistics of repeated measurements.

#include <vector>

namespace bench {

struct Spread {
  double median = 0;
  double p90 = 0;
  int count = 0;
};

Spread SpreadOf(std::vector<double> values);

}  // namespace bench
