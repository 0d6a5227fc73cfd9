#pragma once
// What the options make of the capture.

#include <string>
#include <string_view>

#include "app/command_options.h"
#include "wedge/capture_program.h"

namespace scanpipe::app {

// The text after "COMn:" for -s TEXT: TEXT's fields, those of the first four it leaves out taken
// from 9600,n,8,1, followed by "rs,cs,ds,cd" when it names none of RS, CS, DS and CD, so that no
// modem line is required unless asked for.
std::string PortOptionText(std::string_view text);

CaptureSettings CaptureSettingsOf(const CommandOptions& options);

}  // namespace scanpipe::app
