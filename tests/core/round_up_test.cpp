#include "core/round_up.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace scanpipe {
namespace {

// The same results as the C library's ceil, over the values timeouts and tick counts meet.
TEST(RoundUpTest, GivesWhatCeilGives) {
  const double values[] = {0.0, 0.0001, 0.5, 1.0, 1.0000001, 2.5, 18.2, 54.9254, -0.5, -1.0, -2.5,
                           4503599627370495.5, 9007199254740992.0, 1e300, -1e300,
                           std::numeric_limits<double>::infinity()};
  for (const double value : values) EXPECT_EQ(RoundUp(value), std::ceil(value)) << value;
  EXPECT_TRUE(std::isnan(RoundUp(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace scanpipe
