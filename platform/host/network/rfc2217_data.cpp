// The RFC 2217 device's data: bytes both ways with the NVT's CR rules, the server's flow
// control, its notifications of modem and line state, break, DTR and RTS.
#include "platform/host/network/rfc2217_device.h"

#include "platform/host/network/rfc2217_shared.h"
#include "platform/host/network/telnet_codes.h"
#include "platform/host/process/emergency_send.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

using namespace rfc2217;

namespace {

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

}  // namespace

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
