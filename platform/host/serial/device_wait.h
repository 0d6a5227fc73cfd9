#pragma once
// The wait for a serial device that is not there (unplugged, not yet plugged in): until its
// node appears in its folder, watched with inotify as one more source of a poll that lets the
// stop signals through; a network port's URL is tried again after a second.

#include <string>

namespace scanpipe::host {

// Returns once the device named by `device` may be there, after a stop signal, or after a
// second at the most.
void WaitForDeviceNode(const std::string& device);

}  // namespace scanpipe::host
