#include "core/format_decimal.h"

#include <string>

namespace scanpipe {

Text FormatSignedDecimal(std::int32_t value) {
  // Widened first, so that the most negative value has a magnitude too.
  const std::int64_t wide = value;
  const std::int64_t magnitude = wide < 0 ? -wide : wide;
  Text text{static_cast<std::uint8_t>(wide < 0 ? '-' : ' ')};
  const std::string digits = std::to_string(magnitude);
  text.insert(text.end(), digits.begin(), digits.end());
  return text;
}

}  // namespace scanpipe
