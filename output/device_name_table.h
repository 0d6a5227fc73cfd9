#pragma once
// The run time's own devices, by the five-character names they are opened with.

#include <cstddef>
#include <string_view>

namespace scanpipe {

// Eleven entries of five characters; entry i names device kind 2 * i.
inline constexpr std::string_view deviceNameTable =
    "NULL:KYBD:SCRN:CONS:LPT1:LPT2:LPT3:COM1:COM2:COM3:COM4:";
inline constexpr std::size_t kDeviceNameLength = 5;

}  // namespace scanpipe
