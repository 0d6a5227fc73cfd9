// The RFC 2217 device's release: what the server's port had at the open put back, held data
// sent, the close waiting for the server to have read it all.
#include "platform/host/network/rfc2217_device.h"

#include "platform/host/network/rfc2217_shared.h"
#include "platform/host/network/telnet_codes.h"

namespace scanpipe::host {

using namespace rfc2217;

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

}  // namespace scanpipe::host
