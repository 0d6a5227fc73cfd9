/*
 * Checks that FormatSignedDecimal puts a blank or a minus before the digits, zero taking the
 * blank.
 */
#include "core/format_decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace scanpipe {
namespace {

TEST(FormatSignedDecimalTest, SignCharacterThenDigitsOfTheMagnitude) {
  // The smallest value has no positive counterpart in 32 bits, so it catches a plain signed
  // negation.
  const struct {
    std::int32_t value;
    std::string text;
  } cases[] = {
      {53, " 53"},
      {0, " 0"},
      {-7, "-7"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
      {std::numeric_limits<std::int32_t>::max(), " 2147483647"},
      {65536 + 1000, " 66536"},  // segment index 1, offset 1000
  };
  for (const auto& c : cases) EXPECT_EQ(AsChars(FormatSignedDecimal(c.value)), c.text) << c.value;
}

}  // namespace
}  // namespace scanpipe
