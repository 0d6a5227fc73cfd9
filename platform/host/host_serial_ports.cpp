#include "platform/host/host_serial_ports.h"

// Scaffolding until the host serial ports land: no port has a device.

namespace scanpipe::host {

HostSerialPorts::HostSerialPorts(HostIoBus&, HostCpu&) {}
HostSerialPorts::~HostSerialPorts() = default;

std::array<std::uint16_t, 4> HostSerialPorts::BaseAddresses() const { return baseAddresses_; }

platform::PortClaim HostSerialPorts::Claim(int) { return platform::PortClaim::kUnavailable; }

void HostSerialPorts::Release(int) {}

}  // namespace scanpipe::host
