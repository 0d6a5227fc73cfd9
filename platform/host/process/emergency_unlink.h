#pragma once
// Files to remove when a signal ends the program (a serial device's UUCP lock file), so that no
// lock outlives its holder. Everything here is safe to call from a signal handler.

namespace scanpipe::host {

// Remembers the path (cut to what a slot holds: such paths are short); at most a few at a time.
void RegisterEmergencyUnlink(const char* path);
void UnregisterEmergencyUnlink(const char* path);
// From a signal handler: removes every registered file.
void RunEmergencyUnlinks();

}  // namespace scanpipe::host
