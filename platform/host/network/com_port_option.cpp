#include "platform/host/network/com_port_option.h"

namespace scanpipe::host::com_port {

namespace {
// SET-BAUDRATE alone carries four bytes, most significant first; FLOWCONTROL-SUSPEND and
// -RESUME none; every other value one byte.
constexpr std::size_t ValueSize(Command command) {
  if (command == Command::kSetBaudRate) return 4;
  if (command == Command::kFlowControlSuspend || command == Command::kFlowControlResume) return 0;
  return 1;
}
}  // namespace

std::vector<std::uint8_t> Request(Command command, std::uint32_t value) {
  std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(command)};
  for (std::size_t i = ValueSize(command); i-- > 0;) payload.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return payload;
}

FormatValues ValuesOf(const LineFormat& format) {
  std::uint8_t parityValue = parity::kNone;
  switch (format.parity) {
    case Parity::kNone: parityValue = parity::kNone; break;
    case Parity::kOdd: parityValue = parity::kOdd; break;
    case Parity::kEven: parityValue = parity::kEven; break;
    case Parity::kMark: parityValue = parity::kMark; break;
    case Parity::kSpace: parityValue = parity::kSpace; break;
  }
  // With 5 data bits the 8250's second stop bit is one and a half. It is still asked for as two:
  // the server's UART (and Linux's CSTOPB) gives one and a half for a 5-bit word just as ours
  // does, while a server may not take the value for one and a half (ser2net leaves it unanswered).
  const std::uint8_t stop = format.twoStopBits ? stop_size::kTwo : stop_size::kOne;
  return {format.rate, format.dataBits, parityValue, stop};
}

namespace control {

// RFC 2217: 0-3, 17 and 19 the port's outbound flow control; 13-16 and 18 its inbound one.
Group GroupOf(std::uint32_t value) {
  if (value <= 3 || value == 17 || value == 19) return Group::kFlow;
  if (value <= 6) return Group::kBreak;
  if (value <= 9) return Group::kDtr;
  if (value <= 12) return Group::kRts;
  return Group::kInboundFlow;
}

bool IsSetting(Group group, std::uint32_t value) {
  if (value > 19 || GroupOf(value) != group) return false;
  return value != kRequestFlow && value != 4 && value != kRequestDtr && value != kRequestRts &&
         value != kRequestInboundFlow;
}

FlowValues FlowValuesOf(FlowControl flow) {
  switch (flow) {
    case FlowControl::kRtsCts: return {kHardwareFlow, kHardwareInboundFlow};
    case FlowControl::kXonXoff: return {kXonXoffFlow, kXonXoffInboundFlow};
    case FlowControl::kNone: break;
  }
  return {kNoFlow, kNoInboundFlow};
}

}  // namespace control

std::optional<ServerMessage> ParseServerMessage(std::span<const std::uint8_t> payload) {
  if (payload.empty() || payload[0] <= kServerOffset) return std::nullopt;
  const auto command = static_cast<Command>(payload[0] - kServerOffset);
  switch (command) {
    case Command::kSetBaudRate:
    case Command::kSetDataSize:
    case Command::kSetParity:
    case Command::kSetStopSize:
    case Command::kSetControl:
    case Command::kNotifyLineState:
    case Command::kNotifyModemState:
    case Command::kFlowControlSuspend:
    case Command::kFlowControlResume:
    case Command::kSetLineStateMask:
    case Command::kSetModemStateMask:
    case Command::kPurgeData: break;
    default: return std::nullopt;
  }
  const std::size_t size = ValueSize(command);
  if (payload.size() < 1 + size) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | payload[1 + i];
  return ServerMessage{command, value};
}

}  // namespace scanpipe::host::com_port
