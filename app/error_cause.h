#pragma once
// The cause on the diagnostic line when the host noted none: what the run-time error's number
// means on Linux, made precise by what the run was given (the time-out, the destination).

#include <optional>
#include <string>

#include "app/command_options.h"

namespace scanpipe::app {

std::optional<std::string> FallbackCause(int error, const CommandOptions& options);

}  // namespace scanpipe::app
