#pragma once
// Bytes to write to a descriptor when a signal ends the program: a virtual keyboard's release of
// a key it holds down, so that no key stays pressed in the user's session after the run. The
// newest entry is written first, so keys come up in the reverse order they went down. Everything
// here is safe to call from a signal handler.

#include <cstddef>
#include <cstdint>
#include <span>

namespace scanpipe::host {

inline constexpr std::size_t kMostEmergencyWriteBytes = 64;

// Remembers what to write to `fd`; the handle to forget it by, or -1 when the bytes are too many
// or the table is full.
int RegisterEmergencyWrite(int fd, std::span<const std::uint8_t> bytes);
void UnregisterEmergencyWrite(int handle);
// From a signal handler: writes every registered entry, newest first.
void RunEmergencyWrites();

}  // namespace scanpipe::host
