#pragma once
// Standard input, output and error as the process was started with them. One that was closed is
// opened on /dev/null at once, before anything else is opened: otherwise the next descriptor the
// run opens (a serial device, a destination file) would take its number, and output meant for
// the screen or the console, an error report say, would go there instead.

namespace scanpipe::host {

// Call first thing in main.
void OpenClosedStandardDescriptors();

// True for 0, 1 or 2 when it was closed at the start: it stands on /dev/null now, and what is
// written to it reaches no one.
bool StandardDescriptorWasClosed(int fd);

}  // namespace scanpipe::host
