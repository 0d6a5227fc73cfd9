#pragma once

#include <cstdint>

#include "core/text.h"

namespace scanpipe {

// A sign character (blank or "-") and the decimal digits of the magnitude.
Text FormatSignedDecimal(std::int32_t value);

}  // namespace scanpipe
