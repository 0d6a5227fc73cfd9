#pragma once
// The text of --send as the user writes it: \r, \n, \t, \\ and \xHH stand for their bytes.

#include <optional>
#include <string>
#include <string_view>

namespace scanpipe::app {

// The bytes, or nothing when an escape is not one of those.
std::optional<std::string> UnescapeSendText(std::string_view text);

}  // namespace scanpipe::app
