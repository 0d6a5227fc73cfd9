#pragma once
// Writes to standard output, standard error and the terminal as DOS writes to a character
// device: it waits until the device takes each byte, rather than dropping what does not fit now.

#include <cstddef>
#include <cstdint>
#include <span>

namespace scanpipe::host {

struct WaitingWrite {
  std::size_t written = 0;
  int error = 0;  // the errno that stopped it; 0 when all was written
};

// All of `bytes` to `fd`: again after EINTR, and a descriptor that would block (a non-blocking
// pipe that is full for the moment) is polled until it takes more. Stops short when the
// descriptor refuses the bytes (a closed pipe, a full disk, a standard descriptor that was closed
// at the start).
WaitingWrite WriteWaiting(int fd, std::span<const std::uint8_t> bytes);

}  // namespace scanpipe::host
