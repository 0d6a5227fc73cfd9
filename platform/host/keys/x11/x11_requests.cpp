#include "platform/host/keys/x11/x11_requests.h"

#include <cstring>

namespace scanpipe::host {

namespace {

constexpr std::uint8_t kXTestFakeInput = 2;  // the extension's minor opcode
constexpr std::uint8_t kKeyRelease = 3;
constexpr std::uint8_t kChangeKeyboardMapping = 100;
constexpr std::uint8_t kXkbLatchLockState = 5;  // the extension's minor opcode
constexpr std::uint16_t kUseCoreKeyboard = 0x0100;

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

std::array<std::uint8_t, kLatchLockStateRequestBytes> LockStateRequest(std::uint8_t xkbOpcode, std::uint8_t group,
                                                                        std::uint8_t affect, std::uint8_t values) {
  // No latch is touched: their fields stay 0.
  std::array<std::uint8_t, kLatchLockStateRequestBytes> request{};
  request[0] = xkbOpcode;
  request[1] = kXkbLatchLockState;
  PutCard16(&request[2], kLatchLockStateRequestBytes / 4);
  PutCard16(&request[4], kUseCoreKeyboard);
  request[6] = affect;
  request[7] = values;
  request[8] = 1;  // lockGroup
  request[9] = group;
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
