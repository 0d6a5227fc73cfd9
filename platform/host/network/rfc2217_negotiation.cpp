// The RFC 2217 device's negotiation: the telnet options and COM-PORT-OPTION at the open, the
// settings found, the requests and the matching of their answers, the line format and the purge.
#include "platform/host/network/rfc2217_device.h"

#include "platform/host/network/rfc2217_shared.h"
#include "platform/host/network/telnet_codes.h"
#include "platform/host/process/emergency_send.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

using namespace rfc2217;

namespace {

// The answers to `requests`, one for each: a server answers each kind of request in order, but
// not one kind in order with another (ser2net answers a purge before a query of the speed). An
// answer to a request not waited for (a DTR change sent just before, say) is passed over. Nothing
// until each but the first `optional` has its answer; one of those without is kNoAnswer.
constexpr std::uint32_t kNoAnswer = 0xFFFFFFFF;
std::optional<std::vector<com_port::ServerMessage>> Match(std::span<const Request> requests, std::size_t optional,
                                                          const std::vector<com_port::ServerMessage>& answers) {
  std::vector<com_port::ServerMessage> matched;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // SET-CONTROL answers are matched within the group of the value asked for.
    const auto sameKind = [&](Command command, std::uint32_t value) {
      return command == requests[i].first &&
             (command != Command::kSetControl ||
              com_port::control::GroupOf(value) == com_port::control::GroupOf(requests[i].second));
    };
    std::size_t earlier = 0;  // requests of the same kind before this one
    for (std::size_t j = 0; j < i; ++j) earlier += sameKind(requests[j].first, requests[j].second);
    const com_port::ServerMessage* found = nullptr;
    for (const com_port::ServerMessage& answer : answers) {
      if (sameKind(answer.command, answer.value) && earlier-- == 0) {
        found = &answer;
        break;
      }
    }
    if (!found && i >= optional) return std::nullopt;
    matched.push_back(found ? *found : com_port::ServerMessage{requests[i].first, kNoAnswer});
  }
  return matched;
}

// As a user writes it: "1200,e,7,2".
std::string Describe(const com_port::FormatValues& values) {
  static constexpr char kParityLetters[] = "?noems";
  const char parity = values.parity < sizeof kParityLetters - 1 ? kParityLetters[values.parity] : '?';
  const char* stop = values.stopSize == com_port::stop_size::kOneAndAHalf ? "1.5"
                     : values.stopSize == com_port::stop_size::kTwo      ? "2"
                                                                          : "1";
  return std::to_string(values.baudRate) + "," + parity + "," + std::to_string(values.dataSize) + "," + stop;
}

}  // namespace

bool Rfc2217Device::Negotiate(FlowControl flow) {
  options_.Accept(Side::kUs, telnet::option::kBinary);
  options_.Accept(Side::kUs, telnet::option::kSuppressGoAhead);
  options_.Accept(Side::kUs, telnet::option::kComPort);
  options_.Accept(Side::kHim, telnet::option::kBinary);
  options_.Accept(Side::kHim, telnet::option::kSuppressGoAhead);
  options_.Request(Side::kUs, telnet::option::kComPort, true, outgoing_);
  options_.Request(Side::kUs, telnet::option::kBinary, true, outgoing_);
  options_.Request(Side::kHim, telnet::option::kBinary, true, outgoing_);
  options_.Request(Side::kHim, telnet::option::kSuppressGoAhead, true, outgoing_);
  Flush();
  const bool answered = WaitUntil([&] { return !options_.Pending(Side::kUs, telnet::option::kComPort); },
                                  Clock::now() + kAnswerBound);
  if (!answered || !options_.Enabled(Side::kUs, telnet::option::kComPort)) {
    if (gone_) {
      // The cause was noted as the connection ended.
    } else if (!answered && !heardTelnet_) {
      NoteFailureCause(subject_ + ": no telnet negotiation: if this is a raw TCP port, use socket://");
    } else if (!answered) {
      NoteFailureCause(subject_ + ": the server does not answer the telnet negotiation");
    } else {
      NoteFailureCause(subject_ + ": the server refuses the COM-PORT-OPTION (RFC 2217)");
    }
    return false;
  }

  // The notifications wanted. Not every server answers a mask (ser2net sends the state instead),
  // so these are not waited for.
  SendRequest(Command::kSetModemStateMask, kModemLines);
  SendRequest(Command::kSetLineStateMask, kLineErrors);
  // The settings found, to be put back at the release. Not every server can tell DTR, RTS and
  // its flow control, so those are asked first and not waited for: the format's answers, which
  // follow theirs, show that the server has answered them if it can.
  const Request requests[] = {
      {Command::kSetControl, com_port::control::kRequestDtr},
      {Command::kSetControl, com_port::control::kRequestRts},
      {Command::kSetControl, com_port::control::kRequestFlow},
      {Command::kSetControl, com_port::control::kRequestInboundFlow},
      {Command::kSetBaudRate, com_port::kQuery},
      {Command::kSetDataSize, com_port::kQuery},
      {Command::kSetParity, com_port::kQuery},
      {Command::kSetStopSize, com_port::kQuery},
  };
  const auto answers = Exchange(requests, kAnswerBound, 4);
  if (!answers) {
    if (!gone_) NoteFailureCause(subject_ + ": the server does not answer COM-PORT-OPTION requests");
    return false;
  }
  const auto& a = *answers;
  found_ = com_port::FormatValues{a[4].value, static_cast<std::uint8_t>(a[5].value),
                                  static_cast<std::uint8_t>(a[6].value), static_cast<std::uint8_t>(a[7].value)};
  // A server that cannot tell the line's state answers the request itself; then it is not put back.
  if (a[0].value == com_port::control::kDtrOn || a[0].value == com_port::control::kDtrOff)
    dtrFound_ = a[0].value == com_port::control::kDtrOn;
  if (a[1].value == com_port::control::kRtsOn || a[1].value == com_port::control::kRtsOff)
    rtsFound_ = a[1].value == com_port::control::kRtsOn;
  if (com_port::control::IsSetting(com_port::control::Group::kFlow, a[2].value)) flowFound_ = a[2].value;
  if (com_port::control::IsSetting(com_port::control::Group::kInboundFlow, a[3].value))
    inboundFlowFound_ = a[3].value;
  if (!SetFlowControl(flow)) return false;
  // Without BINARY a direction keeps the NVT's rules: a bare CR goes as CR NUL (Data, Send).
  const bool binaryIn = options_.Enabled(Side::kHim, telnet::option::kBinary);
  const bool binaryOut = options_.Enabled(Side::kUs, telnet::option::kBinary);
  if (!binaryIn || !binaryOut) {
    NoteFailureCause(subject_ + ": the server refused BINARY (telnet option 0) for " +
                     (!binaryIn && !binaryOut ? "both directions"
                      : !binaryIn             ? "what it sends"
                                              : "what it receives") +
                     ": CR NUL stands for CR there");
  }
  // A signal that ends the run sends these from its handler: no close, so no release, follows.
  std::vector<std::uint8_t> restore;
  AppendRestore(restore, false);
  RegisterEmergencySend(socket_, restore);
  return true;
}

bool Rfc2217Device::SetFlowControl(FlowControl flow) {
  // Both ways, as a local line's CRTSCTS or IXON and IXOFF; some servers set both with the
  // outbound value alone (ser2net), others need the inbound one too (sredird).
  const com_port::control::FlowValues values = com_port::control::FlowValuesOf(flow);
  SendRequest(Command::kSetControl, values.outbound);
  SendRequest(Command::kSetControl, values.inbound);
  if (flow == FlowControl::kNone) {
    // As a local line's raw settings: XON and XOFF are data. Not waited for; a server that
    // cannot set it has nothing to put back either.
    Flush();
    return true;
  }
  // The inbound answer is not checked: ser2net answers it with a value of its own making.
  const Request outbound[] = {{Command::kSetControl, values.outbound}};
  const auto answers = Await(outbound, kAnswerBound);
  const std::string flowControl = std::string(FlowControlName(flow)).append(" flow control");
  if (!answers) {
    if (!gone_) {
      NoteFailureCause(std::string(subject_).append(": the server does not answer the request for ").append(flowControl));
    }
    return false;
  }
  if ((*answers)[0].value != values.outbound) {
    NoteFailureCause(std::string(subject_).append(": the server's port did not take ").append(flowControl));
    return false;
  }
  return true;
}

std::optional<std::vector<com_port::ServerMessage>> Rfc2217Device::Exchange(
    std::span<const Request> requests, std::chrono::milliseconds bound, std::size_t optional) {
  for (const auto& [command, value] : requests) SendRequest(command, value);
  return Await(requests, bound, optional);
}

std::optional<std::vector<com_port::ServerMessage>> Rfc2217Device::Await(
    std::span<const Request> requests, std::chrono::milliseconds bound, std::size_t optional) {
  answers_.clear();
  collecting_ = true;
  Flush();
  std::optional<std::vector<com_port::ServerMessage>> matched;
  WaitUntil([&] { return (matched = Match(requests, optional, answers_)).has_value(); }, Clock::now() + bound);
  collecting_ = false;
  answers_.clear();
  return matched;
}

bool Rfc2217Device::SetFormat(const LineFormat& format) {
  if (gone_) return false;
  if (!ComPortInEffect()) {
    NoteFailureCause(subject_ + ": the server withdrew the COM-PORT-OPTION (RFC 2217)");
    return false;
  }
  const com_port::FormatValues wanted = com_port::ValuesOf(format);
  const Request requests[] = {{Command::kSetBaudRate, wanted.baudRate},
                              {Command::kSetDataSize, wanted.dataSize},
                              {Command::kSetParity, wanted.parity},
                              {Command::kSetStopSize, wanted.stopSize}};
  const auto answers = Exchange(requests, kAnswerBound);
  if (!answers) {
    if (!gone_) NoteFailureCause(subject_ + ": the server does not answer the line format " + Describe(wanted));
    return false;
  }
  const auto& a = *answers;
  const com_port::FormatValues taken{a[0].value, static_cast<std::uint8_t>(a[1].value),
                                     static_cast<std::uint8_t>(a[2].value), static_cast<std::uint8_t>(a[3].value)};
  if (taken == wanted) {
    // The first format is the open's: what the server's port received before it had it is
    // stale, as a UART's is before it is programmed. The purge stands for the open's drain; it
    // is not waited for, and what comes before its answer is dropped as it arrives.
    if (!purgeSent_) {
      purgeSent_ = true;
      Purge();
    }
    return true;
  }
  NoteFailureCause(subject_ + ": the server's port did not take " + Describe(wanted) + " but " + Describe(taken));
  return false;
}

void Rfc2217Device::Purge() {
  SendRequest(Command::kPurgeData, com_port::kPurgeReceived);
  Flush();
  // What comes before the answer went out before the purge and is dropped with it. A server
  // that never answers (gensiot) must not leave the port deaf: past the bound what came
  // meanwhile is kept, as without a purge.
  if (WaitUntil([&] { return keepData_; }, Clock::now() + kAnswerBound)) {
    Settle();
    unpurged_.clear();
  } else if (!gone_) {
    keepData_ = true;
    held_.insert(held_.end(), unpurged_.begin(), unpurged_.end());
    unpurged_.clear();
    NoteFailureCause(subject_ + ": the server did not answer the purge of its port's input (PURGE-DATA); what "
                                "the port held before the open was kept");
  }
  unpurged_.shrink_to_fit();
}

void Rfc2217Device::Settle() {
  // What a server had read from its port before the purge may still follow the answer; the
  // open is not over yet, so that is as stale as what the purge dropped.
  keepData_ = false;
  const Clock::time_point bound = Clock::now() + kSettleBound;
  for (;;) {
    const std::size_t seen = dropped_;
    const Clock::time_point quietEnd = Clock::now() + kSettleQuiet;
    if (quietEnd > bound) {
      NoteFailureCause(subject_ + ": the server's port kept sending through the open's drain; what it sent "
                                  "from then on was kept");
      break;
    }
    if (!WaitUntil([&] { return dropped_ != seen; }, quietEnd)) break;  // quiet, or the connection ended
  }
  keepData_ = true;
}

}  // namespace scanpipe::host
