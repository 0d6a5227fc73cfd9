#include "platform/host/network/rfc2217_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/network/bounded_connect.h"
#include "platform/host/network/connection_end_cause.h"
#include "platform/host/network/input_left.h"
#include "platform/host/process/emergency_send.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/network/quick_ack.h"
#include "platform/host/network/send_bound.h"
#include "platform/host/process/retry_interrupted.h"
#include "platform/host/process/stop_signals.h"
#include "platform/host/network/telnet_codes.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host {

namespace {

namespace lsr = platform::uart::lsr;
namespace msr = platform::uart::msr;
using com_port::Command;
using Side = TelnetOptions::Side;
using Request = std::pair<Command, std::uint32_t>;

constexpr std::uint8_t kModemLines = msr::kCts | msr::kDsr | msr::kRing | msr::kDcd;
constexpr std::uint8_t kLineErrors = lsr::kLineErrors;
constexpr std::size_t kReadChunk = 4096;
constexpr std::uint8_t kCarriageReturn = 0x0D, kLineFeed = 0x0A;
// What the server may send while its purge is unanswered, kept in case it never is.
constexpr std::size_t kMostUnpurged = 64 * 1024;
// A release waits this long for the server to take the settings back; the run is ending.
constexpr std::chrono::milliseconds kReleaseBound{1000};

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

// "a break and a framing error": what NOTIFY-LINESTATE reported.
std::string DescribeLineErrors(std::uint8_t errors) {
  std::string text;
  const std::pair<std::uint8_t, const char*> names[] = {{lsr::kBreak, "a break"},
                                                        {lsr::kFramingError, "a framing error"},
                                                        {lsr::kOverrun, "an overrun"},
                                                        {lsr::kParityError, "a parity error"}};
  for (const auto& [bit, name] : names) {
    if ((errors & bit) == 0) continue;
    if (!text.empty()) text += " and ";
    text += name;
  }
  return text;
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

OpenedDevice Rfc2217Device::Open(const NetworkPortAddress& address, const std::string& subject,
                                  std::chrono::milliseconds sendBound, FlowControl flow) {
  const int socket = ConnectBounded(address.host, address.port, subject);
  if (socket < 0) return {platform::PortClaim::kUnavailable, nullptr};
  // An eventfd that holds a count is readable for as long as it lives.
  const int alwaysReady = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  if (alwaysReady < 0) {
    NoteFailureCause(subject, errno);
    ::close(socket);
    return {platform::PortClaim::kUnavailable, nullptr};
  }
  std::unique_ptr<Rfc2217Device> device(new Rfc2217Device(socket, alwaysReady, subject, sendBound));
  if (!device->Negotiate(flow)) return {platform::PortClaim::kUnavailable, nullptr};
  return {platform::PortClaim::kClaimed, std::move(device)};
}

Rfc2217Device::Rfc2217Device(int socket, int alwaysReady, std::string subject, std::chrono::milliseconds sendBound)
    : socket_(socket), alwaysReady_(alwaysReady), subject_(std::move(subject)), sendBound_(sendBound), into_(&held_) {}

Rfc2217Device::~Rfc2217Device() { Release(false); }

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

void Rfc2217Device::AppendRestore(std::vector<std::uint8_t>& out, bool keepDtr) const {
  // DTR and RTS first and not waited for: a server whose port has no modem lines (ser2net with a
  // pseudo-terminal) does not answer them. The answers to the format, which come after, show
  // that the server has read everything.
  auto request = [&](Command command, std::uint32_t value) {
    AppendSubnegotiation(out, telnet::option::kComPort, com_port::Request(command, value));
  };
  if (keepDtr || dtrFound_)
    request(Command::kSetControl, keepDtr || *dtrFound_ ? com_port::control::kDtrOn : com_port::control::kDtrOff);
  if (rtsFound_) request(Command::kSetControl, *rtsFound_ ? com_port::control::kRtsOn : com_port::control::kRtsOff);
  if (flowFound_) request(Command::kSetControl, *flowFound_);
  if (inboundFlowFound_) request(Command::kSetControl, *inboundFlowFound_);
  request(Command::kSetBaudRate, found_->baudRate);
  request(Command::kSetDataSize, found_->dataSize);
  request(Command::kSetParity, found_->parity);
  request(Command::kSetStopSize, found_->stopSize);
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

void Rfc2217Device::SetBreak(bool on) {
  if (gone_) return;
  constexpr std::uint8_t kBreakOn = 5, kBreakOff = 6;
  SendRequest(Command::kSetControl, on ? kBreakOn : kBreakOff);
  Flush();
}

void Rfc2217Device::SetModemControl(bool dtr, bool rts) {
  // MCR is written again before every byte sent; only a change goes to the server.
  if (gone_ || modemControlSent_ == std::pair(dtr, rts)) return;
  if (!modemControlSent_ || modemControlSent_->first != dtr)
    SendRequest(Command::kSetControl, dtr ? com_port::control::kDtrOn : com_port::control::kDtrOff);
  if (!modemControlSent_ || modemControlSent_->second != rts)
    SendRequest(Command::kSetControl, rts ? com_port::control::kRtsOn : com_port::control::kRtsOff);
  modemControlSent_ = std::pair(dtr, rts);
  Flush();
}

std::uint8_t Rfc2217Device::ModemStatus() { return modemStatus_; }

void Rfc2217Device::Send(std::uint8_t byte) {
  if (gone_) return;
  // NVT: a CR not followed by LF is sent as CR NUL. The CR goes at once; the NUL, where it
  // belongs, ahead of the next byte or at the release.
  // While the server has suspended the flow, data waits here; its resume sends it on.
  std::vector<std::uint8_t>& into = suspended_ ? heldData_ : outgoing_;
  if (crSentBare_ && byte != kLineFeed) into.push_back(0x00);
  crSentBare_ = byte == kCarriageReturn && !options_.Enabled(Side::kUs, telnet::option::kBinary);
  AppendTelnetData(into, byte);
  Flush();
}

int Rfc2217Device::descriptor() const { return held_.empty() ? socket_ : alwaysReady_; }

SerialDevice::State Rfc2217Device::Receive(short /*events*/, std::vector<ReceivedChar>& received) {
  received.insert(received.end(), held_.begin(), held_.end());
  held_.clear();
  if (gone_) return State::kGone;
  into_ = &received;
  ReadAvailable();
  into_ = &held_;
  Flush();  // answers to what the server negotiated
  // An answer that found the connection ended has read what was left of it into held_.
  received.insert(received.end(), held_.begin(), held_.end());
  held_.clear();
  return gone_ ? State::kGone : State::kOpen;
}

void Rfc2217Device::Release(bool keepDtr) {
  if (released_) return;
  released_ = true;
  // Data held while the server has the flow suspended waits for its resume, bounded, and then
  // goes in any case: the close must not lose it.
  if (!heldData_.empty() && !gone_) (void)WaitUntil([&] { return !suspended_; }, Clock::now() + kAnswerBound);
  outgoing_.insert(outgoing_.end(), heldData_.begin(), heldData_.end());
  heldData_.clear();
  if (crSentBare_) outgoing_.push_back(0x00);
  if (!gone_ && !ComPortInEffect()) Flush();  // nothing to put back on a server that withdrew
  if (!gone_ && found_ && ComPortInEffect()) {
    // Waiting for the format's answers keeps the close from resetting a connection whose last
    // requests the server has not read yet.
    AppendRestore(outgoing_, keepDtr);
    const Request answered[] = {{Command::kSetBaudRate, found_->baudRate},
                                {Command::kSetDataSize, found_->dataSize},
                                {Command::kSetParity, found_->parity},
                                {Command::kSetStopSize, found_->stopSize}};
    (void)Await(answered, kReleaseBound);
  }
  CloseSocket();
}

void Rfc2217Device::CloseSocket() {
  if (socket_ >= 0) {
    UnregisterEmergencySend(socket_);
    ::close(socket_);
  }
  if (alwaysReady_ >= 0) ::close(alwaysReady_);
  socket_ = alwaysReady_ = -1;
  gone_ = true;
}

bool Rfc2217Device::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    if (gone_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // In the halt's poll: a stop signal ends the wait at once, and the run unless a capture
    // has taken the signals as a request to stop.
    const timespec limit{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    pollfd wait{socket_, POLLIN, 0};
    const int ready = SleepInPoll(&wait, 1, &limit);
    if (ready < 0) return false;
    if (ready > 0) {
      ReadAvailable();
      Flush();
    }
  }
  return true;
}

bool Rfc2217Device::ReadAvailable() {
  std::uint8_t chunk[kReadChunk];
  const ssize_t count = RetryInterrupted([&] { return ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT); });
  if (count > 0) {
    AcknowledgeAtOnce(socket_);
    decoder_.Feed(std::span(chunk, static_cast<std::size_t>(count)), *this);
    return true;
  }
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  Ended(count == 0 ? 0 : errno);
  return false;
}

void Rfc2217Device::Ended(int errnoValue) {
  gone_ = true;
  // A connection that ends once the release has begun ends as it should.
  if (released_) return;
  // A send that found the end read nothing of what came before it: the server's reason, or the
  // last of the data, which goes to the reader ahead of the end.
  ReadInputLeft(socket_, [&](std::span<const std::uint8_t> bytes) { decoder_.Feed(bytes, *this); });
  NoteFailureCause(subject_ + ": " + ConnectionEndCause(errnoValue, reason_));
}

void Rfc2217Device::SendRequest(Command command, std::uint32_t value) {
  // RFC 855: no sub-negotiation for an option not in effect (the server may withdraw it).
  if (!ComPortInEffect()) return;
  AppendSubnegotiation(outgoing_, telnet::option::kComPort, com_port::Request(command, value));
}

bool Rfc2217Device::ComPortInEffect() const { return options_.Enabled(Side::kUs, telnet::option::kComPort); }

void Rfc2217Device::Flush() {
  std::size_t sent = 0;
  while (sent < outgoing_.size() && !gone_) {
    const ssize_t count = RetryInterrupted(
        [&] { return ::send(socket_, outgoing_.data() + sent, outgoing_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (count >= 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      Ended(errno);
      break;
    }
    // The server takes no more for now: wait, as a UART whose line is held, but not past a
    // signal that ends the run, nor past the bound: a server that reads nothing has gone. The
    // release has its own bound, however long the run waited for fields.
    const SendWait waited =
        WaitUntilWritable(socket_, subject_, released_ ? std::min(sendBound_, kReleaseBound) : sendBound_);
    if (waited == SendWait::kStuck) gone_ = true;
    if (waited != SendWait::kWritable) break;
  }
  outgoing_.clear();
}

void Rfc2217Device::Data(std::uint8_t byte) {
  if (released_) return;  // the run is done with the port: what comes now is no one's
  // NVT: CR NUL is a CR alone; the NUL is no data.
  const bool stuffed = crReceivedBare_ && byte == 0x00;
  crReceivedBare_ = byte == kCarriageReturn && !options_.Enabled(Side::kHim, telnet::option::kBinary);
  if (stuffed) return;
  const ReceivedChar received{byte, parityErrorNext_ ? lsr::kParityError : std::uint8_t{0}};
  parityErrorNext_ = false;
  if (keepData_) {
    into_->push_back(received);
    return;
  }
  reason_.Add(byte);
  ++dropped_;
  if (purgeSent_) {
    // Kept until the purge is answered, in case it never is; a flood past the room is an
    // overrun, as a UART's would be.
    if (unpurged_.size() < kMostUnpurged) unpurged_.push_back(received);
    else unpurged_.back().lineStatus |= lsr::kOverrun;
  }
}

void Rfc2217Device::Negotiation(std::uint8_t verb, std::uint8_t option) {
  heardTelnet_ = true;
  const bool hadComPort = ComPortInEffect();
  options_.Receive(verb, option, outgoing_);
  // Withdrawn: nothing of it may be sent any more, a signal's put-back included.
  if (hadComPort && !ComPortInEffect() && found_) UnregisterEmergencySend(socket_);
}

void Rfc2217Device::Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) {
  heardTelnet_ = true;
  if (option != telnet::option::kComPort || !ComPortInEffect()) return;
  const auto message = com_port::ParseServerMessage(payload);
  if (!message) return;
  switch (message->command) {
    case Command::kFlowControlSuspend:
      suspended_ = true;
      break;
    case Command::kFlowControlResume:
      suspended_ = false;
      outgoing_.insert(outgoing_.end(), heldData_.begin(), heldData_.end());
      heldData_.clear();
      break;
    case Command::kNotifyModemState:
      // The notification's high bits are MSR's; its deltas are the UART's own to work out.
      modemStatus_ = static_cast<std::uint8_t>(message->value) & kModemLines;
      break;
    case Command::kNotifyLineState: {
      // A parity error belongs to the character it came with, which the program may keep; a
      // framing error, break or overrun loses the character, so it stands as a 00h received with
      // the error, as a UART gives a break.
      const auto errors = static_cast<std::uint8_t>(message->value & kLineErrors);
      if (!keepData_ || released_) break;
      if ((errors & ~lsr::kParityError) != 0) into_->push_back({0x00, errors});
      else parityErrorNext_ = (errors & lsr::kParityError) != 0;
      if (errors != 0) NoteFailureCause(subject_ + ": the server reported " + DescribeLineErrors(errors));
      break;
    }
    default:
      // What the server's port received before it purged came ahead of this answer.
      if (message->command == Command::kPurgeData) keepData_ = true;
      if (collecting_) answers_.push_back(*message);
      break;
  }
}

}  // namespace scanpipe::host
