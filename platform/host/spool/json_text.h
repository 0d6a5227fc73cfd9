#pragma once
// A JSON string: the text between quotes, with quotes, backslashes and the control characters
// (00h to 1Fh and 7Fh) as \u00XX, so that no byte of a field can end the string or reach a
// consumer's terminal as a control.

#include <string>
#include <string_view>

namespace scanpipe::host {

std::string JsonString(std::string_view utf8);

}  // namespace scanpipe::host
