#pragma once
// Serial devices to put back when a signal ends the program: their termios and modem lines as
// found at the open. Everything here is safe to call from a signal handler.

struct termios;

namespace scanpipe::host {

// Remembers the device's settings as found; at most one entry per descriptor.
void RegisterEmergencyRestore(int fd, const termios& found, int modemLinesFound);
void UnregisterEmergencyRestore(int fd);
// From a signal handler: releases the keys a virtual keyboard holds, puts every registered device
// back as it was found, removes the lock files, then says the emergency notice.
void RunEmergencyRestores();

}  // namespace scanpipe::host
