#pragma once
// Why a network port's connection ended, as the diagnostic line says it: closed by the server,
// reset, or another errno, with the text the server sent before it closed (ser2net says "Port
// already in use" or "Device open failure: ..." and closes).

#include <cstdint>
#include <string>

namespace scanpipe::host {

// The data a port did not keep as a field's (during its open, before its drain ended): the last
// of it stands as the server's reason when the connection ends.
class ServerReason {
 public:
  void Add(std::uint8_t byte);
  // The last line (without its end), printable bytes only, at most kLongest; empty if none.
  std::string Text() const;

  static constexpr std::size_t kLongest = 200;

 private:
  std::string line_;        // the line being received
  std::string lastLine_;    // the last one ended
};

// "the server closed the connection" (errno 0, or EPIPE from a send), "the connection was reset",
// or errno's text; then the reason in quotes, if any.
std::string ConnectionEndCause(int errnoValue, const ServerReason& reason);

}  // namespace scanpipe::host
