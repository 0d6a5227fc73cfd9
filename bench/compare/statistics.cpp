#include "bench/compare/statistics.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

// The nearest-rank quantile: a value that was measured, never one interpolated between two.
double Quantile(const std::vector<double>& sorted, double q) {
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {Quantile(values, 0.5), Quantile(values, 0.9), static_cast<int>(values.size())};
}

}  // namespace bench
