#pragma once
// Opens the device that a COM port's mapping names, of the kind the name shows: rfc2217:// and
// socket:// name a port on the network, anything else a local tty.

#include <chrono>
#include <string>

#include "platform/host/serial/flow_control.h"
#include "platform/host/serial/serial_device.h"

namespace scanpipe::host {

// `subject` names the port for a failure's note ("COM1 is rfc2217://host:2000"); a network
// port's send that its server does not take within `sendBound` ends the connection. A device
// that cannot have `flow` is not opened.
OpenedDevice OpenSerialDevice(const std::string& device, const std::string& subject,
                              std::chrono::milliseconds sendBound, FlowControl flow = FlowControl::kNone);

}  // namespace scanpipe::host
