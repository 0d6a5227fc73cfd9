#pragma once
// Connections to read out after the emergency writes, before the program ends: a peer such as
// an X server drops a client whose socket was closed with input unread (the kernel resets it),
// and with it the releases just written. Safe to call from a signal handler.

namespace scanpipe::host {

// The handle to forget it by, or -1 when the table is full.
int RegisterEmergencyDrain(int fd);
void UnregisterEmergencyDrain(int handle);
// From a signal handler: each connection's writing side shut, and what the peer sends read and
// dropped until it closes its end, for at most kEmergencyDrainMs in all.
void RunEmergencyDrains();
inline constexpr int kEmergencyDrainMs = 200;

}  // namespace scanpipe::host
