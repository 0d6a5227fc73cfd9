#pragma once
// The telnet COM-PORT-OPTION (RFC 2217): the requests a client sends to set the serial port behind
// a server and the server's answers and notifications. A server answers a request with its code
// plus 100 and the value now in force; a request of value 0 asks for that value unchanged.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/host/serial/flow_control.h"
#include "platform/host/serial/line_format.h"

namespace scanpipe::host::com_port {

enum class Command : std::uint8_t {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowControlSuspend = 8,  // the server can take no more data for now
  kFlowControlResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// SET-PARITY values.
namespace parity {
inline constexpr std::uint8_t kNone = 1, kOdd = 2, kEven = 3, kMark = 4, kSpace = 5;
}
// SET-STOPSIZE values.
namespace stop_size {
inline constexpr std::uint8_t kOne = 1, kTwo = 2, kOneAndAHalf = 3;
}
// SET-CONTROL values.
namespace control {
// The flow control of what the port sends (for some servers, of both ways).
inline constexpr std::uint8_t kRequestFlow = 0, kNoFlow = 1, kXonXoffFlow = 2, kHardwareFlow = 3;
inline constexpr std::uint8_t kRequestDtr = 7, kDtrOn = 8, kDtrOff = 9;
inline constexpr std::uint8_t kRequestRts = 10, kRtsOn = 11, kRtsOff = 12;
// Of what it receives.
inline constexpr std::uint8_t kRequestInboundFlow = 13, kNoInboundFlow = 14, kXonXoffInboundFlow = 15,
                              kHardwareInboundFlow = 16;
// What a SET-CONTROL value is about: a query and its answer are of one group. The answers come
// in order within a group, not across groups (a server may leave DTR unanswered and answer flow).
enum class Group : std::uint8_t { kFlow, kBreak, kDtr, kRts, kInboundFlow };
Group GroupOf(std::uint32_t value);
// An answer that states a setting of the group (not the query itself echoed back).
bool IsSetting(Group group, std::uint32_t value);
// The two values that ask for `flow`, out and in.
struct FlowValues {
  std::uint8_t outbound;
  std::uint8_t inbound;
};
FlowValues FlowValuesOf(FlowControl flow);
}  // namespace control
// PURGE-DATA values.
inline constexpr std::uint8_t kPurgeReceived = 1;
// The value that asks for the current setting.
inline constexpr std::uint32_t kQuery = 0;

// One request: the sub-negotiation payload after IAC SB COM-PORT-OPTION.
std::vector<std::uint8_t> Request(Command command, std::uint32_t value);

// The requests that put `format` on the server's port, in the order they are answered.
struct FormatValues {
  std::uint32_t baudRate;
  std::uint8_t dataSize;
  std::uint8_t parity;
  std::uint8_t stopSize;
  friend bool operator==(const FormatValues&, const FormatValues&) = default;
};
FormatValues ValuesOf(const LineFormat& format);

// A sub-negotiation from the server: the request it answers (or the notification) and its value.
struct ServerMessage {
  Command command;
  std::uint32_t value;
  friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};
// Nothing for a payload that is not a server message or is cut short.
std::optional<ServerMessage> ParseServerMessage(std::span<const std::uint8_t> payload);

}  // namespace scanpipe::host::com_port
