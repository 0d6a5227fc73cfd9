#pragma once
// The signals that end a run from outside (Ctrl+C, kill, a hang-up, Ctrl+\): the serial devices
// are put back as found, and the process ends with 128 plus the signal's number.

namespace scanpipe::host {

void InstallExitSignalHandlers();

}  // namespace scanpipe::host
