#pragma once
// The host's four COM ports: each a virtual 8250 at the PC's address over the device that
// SCANPIPE_COMn names (or /dev/ttyS<n-1> when that node exists and COMn is not mapped).

#include <array>
#include <cstdint>
#include <memory>

#include "platform/host/host_cpu.h"
#include "platform/host/host_io_bus.h"
#include "platform/serial_devices.h"

namespace scanpipe::host {

class HostSerialPorts : public platform::SerialDevices {
 public:
  // Attaches the four UARTs' ports to the bus; reads the mapping from the environment.
  HostSerialPorts(HostIoBus& bus, HostCpu& cpu);
  ~HostSerialPorts() override;
  HostSerialPorts(const HostSerialPorts&) = delete;
  HostSerialPorts& operator=(const HostSerialPorts&) = delete;

  // The BIOS data area's words for COM1 to COM4: 0 for a port with no device.
  std::array<std::uint16_t, 4> BaseAddresses() const;

  platform::PortClaim Claim(int port) override;
  void Release(int port) override;

 private:
  std::array<std::uint16_t, 4> baseAddresses_{};
};

}  // namespace scanpipe::host
