#pragma once
// The GS1 syntax dictionary's text, as checked in; generated into the build from that file.

#include <string_view>

namespace scanpipe::rules {

extern const std::string_view kGs1DictionaryText;

}  // namespace scanpipe::rules
