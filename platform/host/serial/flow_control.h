#pragma once
// The flow control a run asks of its serial line: none (XON and XOFF are data, CTS is not
// waited on), RTS/CTS or XON/XOFF, both ways as a terminal program sets it.

#include <cstdint>
#include <string_view>

namespace scanpipe::host {

enum class FlowControl : std::uint8_t { kNone, kRtsCts, kXonXoff };

// As a user reads it in a line: "RTS/CTS", "XON/XOFF", "no".
constexpr std::string_view FlowControlName(FlowControl flow) {
  switch (flow) {
    case FlowControl::kRtsCts: return "RTS/CTS";
    case FlowControl::kXonXoff: return "XON/XOFF";
    case FlowControl::kNone: break;
  }
  return "no";
}

}  // namespace scanpipe::host
