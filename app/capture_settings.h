#pragma once
// What the options make of the capture.

#include <string>
#include <string_view>

#include "app/command_options.h"
#include "wedge/capture_program.h"

namespace scanpipe::app {

// The text after "COMn:" for -s TEXT: TEXT itself, followed by "rs,cs,ds,cd" when it names none
// of RS, CS, DS and CD, so that no modem line is required unless asked for. The positional
// fields TEXT leaves out stay empty and keep the run time's defaults.
std::string PortOptionText(std::string_view text);

CaptureSettings CaptureSettingsOf(const CommandOptions& options);

}  // namespace scanpipe::app
