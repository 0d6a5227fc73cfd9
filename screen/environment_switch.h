#pragma once
// The switches a user sets in the DOS environment to tune the screen writer.

#include <cstdint>
#include <span>
#include <string_view>

namespace scanpipe {

enum class EnvironmentSwitch : std::uint8_t { kAbsent, kOn, kOff };

// Looks for the first entry named exactly `name` followed by "=" or a blank; the byte after that
// decides: T or Y (either case) is on, F or N is off, anything else leaves the switch absent.
EnvironmentSwitch ReadEnvironmentSwitch(std::span<const std::uint8_t> environmentBlock,
                                        std::string_view name);

}  // namespace scanpipe
