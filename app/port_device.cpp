#include "app/port_device.h"

#include "platform/host/network/network_port_address.h"

namespace scanpipe::app {

std::string PortDeviceProblem(std::string_view device) {
  if (device.empty()) return std::string("no device given: DEVICE is ").append(kDeviceForms);
  // Any other scheme (tcp://, telnet://) would be taken for a relative path and fail as a missing
  // file; a URL of ours without its port would fail only once the run is under way.
  if (device.find("://") == std::string_view::npos || host::ParseNetworkPortAddress(device)) return {};
  return std::string("\"").append(device).append("\" is not a device: DEVICE is ").append(kDeviceForms);
}

}  // namespace scanpipe::app
