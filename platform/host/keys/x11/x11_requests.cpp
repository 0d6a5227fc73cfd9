#include "platform/host/keys/x11/x11_requests.h"

#include <cstring>

namespace scanpipe::host {

namespace {

constexpr std::uint8_t kXTestFakeInput = 2;  // the extension's minor opcode
constexpr std::uint8_t kKeyRelease = 3;
constexpr std::uint8_t kChangeKeyboardMapping = 100;

// Requests go out in the client's own byte order, which Xlib announced at the connection.
void PutCard16(std::uint8_t* at, std::uint16_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

std::array<std::uint8_t, kFakeInputRequestBytes> FakeKeyReleaseRequest(std::uint8_t xtestOpcode, std::uint8_t keycode) {
  // The time (0: now), the root window (None), the pointer's place and the device stay 0.
  std::array<std::uint8_t, kFakeInputRequestBytes> request{};
  request[0] = xtestOpcode;
  request[1] = kXTestFakeInput;
  PutCard16(&request[2], kFakeInputRequestBytes / 4);
  request[4] = kKeyRelease;
  request[5] = keycode;
  return request;
}

std::vector<std::uint8_t> ClearKeycodesRequest(std::uint8_t first, std::uint8_t count) {
  // One keysym a key code, each NoSymbol (0).
  std::vector<std::uint8_t> request(8 + 4 * std::size_t{count}, 0);
  request[0] = kChangeKeyboardMapping;
  request[1] = count;
  PutCard16(&request[2], static_cast<std::uint16_t>(request.size() / 4));
  request[4] = first;
  request[5] = 1;
  return request;
}

}  // namespace scanpipe::host
