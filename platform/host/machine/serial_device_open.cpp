/*
 * Chooses the kind of line by the form of the device's name and passes back the outcome of that
 * kind's open, or notes the cause and answers unavailable when the address or the flow control
 * rules the port out.
 */
#include "platform/host/machine/serial_device_open.h"

#include "platform/host/process/failure_cause.h"
#include "platform/host/network/network_port_address.h"
#include "platform/host/network/raw_socket_device.h"
#include "platform/host/network/rfc2217_device.h"
#include "platform/host/serial/termios_line.h"

namespace scanpipe::host {

OpenedDevice OpenSerialDevice(const std::string& device, const std::string& subject,
                              std::chrono::milliseconds sendBound, FlowControl flow) {
  // The send bound is not passed on, as it concerns network ports only.
  if (!IsNetworkPortName(device)) return TermiosLine::Open(device, subject, flow);
  const auto address = ParseNetworkPortAddress(device);
  // A name in network form whose address does not parse ends here and is not tried as a tty.
  if (!address) {
    NoteFailureCause(subject + ": not a network port (rfc2217://HOST:PORT or socket://HOST:PORT)");
    return {platform::PortClaim::kUnavailable, nullptr};
  }
  if (address->kind == NetworkPortAddress::Kind::kRfc2217) {
    return Rfc2217Device::Open(*address, subject, sendBound, flow);
  }
  if (flow != FlowControl::kNone) {
    // Raw bytes carry no settings: the server's port has whatever flow control it was given.
    NoteFailureCause(std::string(subject).append(": a raw TCP port cannot be set to ").append(FlowControlName(flow)).append(
        " flow control (rfc2217:// can)"));
    return {platform::PortClaim::kUnavailable, nullptr};
  }
  // Only FlowControl::kNone gets this far, so there is no flow control to pass.
  return RawSocketDevice::Open(*address, subject, sendBound);
}

}  // namespace scanpipe::host
