#pragma once
// What a connection's socket still holds once a send has found the connection ended. A reset
// takes nothing that arrived before it from the kernel's queue, but the send that reports the
// reset reads none of it: the server's reason for closing (ser2net's "Port already in use") or
// a field's last bytes would be lost with the descriptor.

#include <cstdint>
#include <functional>
#include <span>

namespace scanpipe::host {

// Hands every byte the socket still holds to `take`, in order, without waiting.
void ReadInputLeft(int socket, const std::function<void(std::span<const std::uint8_t>)>& take);

}  // namespace scanpipe::host
