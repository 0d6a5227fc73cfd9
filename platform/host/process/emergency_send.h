#pragma once
// Network serial ports to put back when a signal ends the program: the requests that restore the
// server's port, sent from the signal handler, after which the connection is closed cleanly so
// that the server reads them. Everything here is safe to call from a signal handler.

#include <cstdint>
#include <span>

namespace scanpipe::host {

// Remembers what to send on `socket`; at most one entry per socket, and at most kMostBytes.
inline constexpr std::size_t kMostEmergencyBytes = 96;
void RegisterEmergencySend(int socket, std::span<const std::uint8_t> bytes);
void UnregisterEmergencySend(int socket);
// From a signal handler: sends each registered socket its bytes, ends its writing side and reads
// until the server closes too or a moment has passed, so that the close resets nothing unread.
void RunEmergencySends();

}  // namespace scanpipe::host
