/*
 * Recognises network serial port names by their prefix and splits them into kind, host and port.
 * Parsing consumes the view from the left, so each step relies on the one before having removed
 * its part, and a malformed piece rejects the whole name.
 */
#include "platform/host/network/network_port_address.h"

#include <charconv>

namespace scanpipe::host {

namespace {
constexpr std::string_view kRfc2217 = "rfc2217://";
constexpr std::string_view kRawSocket = "socket://";
}  // namespace

bool IsNetworkPortName(std::string_view device) {
  return device.starts_with(kRfc2217) || device.starts_with(kRawSocket);
}

std::optional<NetworkPortAddress> ParseNetworkPortAddress(std::string_view device) {
  NetworkPortAddress address{};
  if (device.starts_with(kRfc2217)) {
    address.kind = NetworkPortAddress::Kind::kRfc2217;
    device.remove_prefix(kRfc2217.size());
  } else if (device.starts_with(kRawSocket)) {
    address.kind = NetworkPortAddress::Kind::kRawSocket;
    device.remove_prefix(kRawSocket.size());
  } else {
    return std::nullopt;
  }
  std::string_view host;
  if (device.starts_with('[')) {
    const std::size_t close = device.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:4001" the bracket closes at index 4, so the host is the 3 characters "::1" and
    // ":4001" is left.
    host = device.substr(1, close - 1);
    device.remove_prefix(close + 1);
    if (!device.starts_with(':')) return std::nullopt;
  } else {
    const std::size_t colon = device.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = device.substr(0, colon);
    // An IPv6 address needs its brackets, or its last group would pass for the port.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
    device.remove_prefix(colon);
  }
  device.remove_prefix(1);  // the colon
  if (host.empty() || device.empty()) return std::nullopt;
  for (const char c : host) {
    // The cast keeps bytes above 0x7F from counting as negative, and so as control characters,
    // where char is signed.
    if (c == '/' || c == '?' || c == '@' || c == '[' || c == ']' || static_cast<unsigned char>(c) <= ' ') return std::nullopt;
  }
  unsigned port = 0;
  const auto [end, error] = std::from_chars(device.data(), device.data() + device.size(), port);
  // Requiring the end of the text refuses "4001x"; 70000 fits in unsigned and is caught by the
  // range check.
  if (error != std::errc() || end != device.data() + device.size() || port == 0 || port > 65535) return std::nullopt;
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(port);
  return address;
}

}  // namespace scanpipe::host
