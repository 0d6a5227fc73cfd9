#pragma once

#include <string>

namespace scanpipe::app {

// --help: the usage screen's lines, then the options.
std::string HelpText();

}  // namespace scanpipe::app
