#pragma once
// A serial port on the network as a port mapping names it: rfc2217://HOST:PORT for a telnet
// server with the COM-PORT-OPTION, socket://HOST:PORT for raw bytes. HOST is a name, an IPv4
// address or an IPv6 address in brackets ([::1]).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scanpipe::host {

struct NetworkPortAddress {
  enum class Kind : std::uint8_t { kRfc2217, kRawSocket };
  Kind kind;
  std::string host;  // without the brackets
  std::uint16_t port;
  friend bool operator==(const NetworkPortAddress&, const NetworkPortAddress&) = default;
};

// True when `device` names a network port at all, well formed or not.
bool IsNetworkPortName(std::string_view device);
// Nothing for a name that is not a well-formed network port.
std::optional<NetworkPortAddress> ParseNetworkPortAddress(std::string_view device);

}  // namespace scanpipe::host
