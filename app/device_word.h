#pragma once
// The command's first word may name the device itself, as other serial programs take it:
// `scanpipe /dev/ttyUSB0 scan.txt` maps COM1 to /dev/ttyUSB0 and runs `COM1,scan.txt`, the run
// the DOS program knows (no destination: the screen).

#include <string>
#include <string_view>

#include "app/command_options.h"

namespace scanpipe::app {

// A path from / or ./, or a URL: never a COMn word.
bool NamesDevice(std::string_view word);

// When the first command word names a device, maps COM1 to it and makes the words the COM1 command;
// otherwise leaves them. Empty, or why the word cannot be a device.
std::string TakeDeviceWord(CommandOptions& options);

// The n of the COMn the command starts with (1 to 4); 0 when it names none.
int CommandPort(const CommandOptions& options);

}  // namespace scanpipe::app
