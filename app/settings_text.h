#pragma once
// The -s text checked before anything opens, so that a bad one is refused with the part that is
// bad named (exit status 2) instead of a bare run-time error after the destination was made.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scanpipe::app {

// Empty when the run time's parser takes `text` once its left-out positional fields are filled
// in (PortOptionText); otherwise a line naming the bad part, such as
// `"x" is not a parity (n, e, o, m, s)`.
std::string SettingsProblem(std::string_view text);

// The -s text's fields, split at its commas and trimmed as the run time's parser trims them.
std::vector<std::string_view> SettingsFields(std::string_view text);

// The speed the program's option parser takes for a rate beyond its table: divisor 1. The UART
// is then given the asked rate at divisor 1 (UartBaseRateFor), as a UART with a faster clock.
inline constexpr std::uint32_t kDivisorOneSpeed = 115200;

// True for the speeds the program's option parser takes (75 to 115200, its table).
bool InSpeedTable(std::uint32_t speed);
// The text's speed; 0 when it is left out or is no speed.
std::uint32_t SpeedOf(std::string_view text);
// The UARTs' rate at divisor 1 for a run with -s `text`: a PC's 115200, or the asked speed when
// it is not in the table.
std::uint32_t UartBaseRateFor(std::string_view text);

}  // namespace scanpipe::app
