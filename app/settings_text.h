#pragma once
// The -s text checked before anything opens, so that a bad one is refused with the part that is
// bad named (exit status 2) instead of a bare run-time error after the destination was made.

#include <string>
#include <string_view>

namespace scanpipe::app {

// Empty when the run time's parser takes `text` once its left-out positional fields are filled
// in (PortOptionText); otherwise a line naming the bad part, such as
// `"x" is not a parity (n, e, o, m, s)`.
std::string SettingsProblem(std::string_view text);

}  // namespace scanpipe::app
