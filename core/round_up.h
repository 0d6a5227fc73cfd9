#pragma once
// The least whole number not below a value, without the C maths library: x86-64's base
// instruction set has no rounding instruction, so std::ceil is a call into libm, and loading
// libm for two roundings cost every run a few hundred KiB of resident memory.

#include <cstdint>

namespace scanpipe {

// `value` rounded up. From 2^53 on every double is whole, so those (and NaN, and the infinities)
// come back as they are, which keeps the conversion below within std::int64_t.
constexpr double RoundUp(double value) {
  constexpr double kWhole = 9007199254740992.0;  // 2^53: every double this large is whole
  if (!(value > -kWhole && value < kWhole)) return value;
  const double truncated = static_cast<double>(static_cast<std::int64_t>(value));
  return truncated < value ? truncated + 1.0 : truncated;
}

}  // namespace scanpipe
