#include "platform/host/network/input_left.h"

#include <sys/socket.h>

#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

void ReadInputLeft(int socket, const std::function<void(std::span<const std::uint8_t>)>& take) {
  constexpr std::size_t kChunk = 4096;
  std::uint8_t chunk[kChunk];
  // A socket the server has left takes nothing more in: its queue ends, so this loop does.
  for (;;) {
    const ssize_t count = RetryInterrupted([&] { return ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT); });
    if (count <= 0) return;
    take(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(count)));
  }
}

}  // namespace scanpipe::host
