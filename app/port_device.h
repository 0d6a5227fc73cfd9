#pragma once
// What may stand for a serial device on the command line, in --port COMn=DEVICE and in place of
// COMn: a path, or a network port's URL.

#include <string>
#include <string_view>

namespace scanpipe::app {

// The forms a device is given in, for the line that refuses one.
inline constexpr std::string_view kDeviceForms =
    "a path such as /dev/ttyUSB0, rfc2217://HOST:PORT or socket://HOST:PORT";

// Empty when `device` can name a device; otherwise why it cannot, for standard error.
std::string PortDeviceProblem(std::string_view device);

}  // namespace scanpipe::app
