#pragma once
// The host's four COM ports: each a virtual 8250 at the PC's address over the device that
// SCANPIPE_COMn names (or /dev/ttyS<n-1> when that is a UART that is present and COMn is not
// mapped; set and empty, the port has no device). The device is opened at the claim, not before,
// and is one of the halt's interrupt sources while claimed.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/machine/host_cpu.h"
#include "platform/host/machine/host_io_bus.h"
#include "platform/host/machine/host_uart.h"
#include "platform/host/serial/flow_control.h"
#include "platform/host/serial/serial_device.h"
#include "platform/host/serial/uucp_lock.h"
#include "platform/host/machine/uart_receiver.h"
#include "platform/host/network/send_bound.h"
#include "platform/serial_devices.h"

namespace scanpipe::host {

class HostSerialPorts : public platform::SerialDevices {
 public:
  // Attaches the four UARTs' ports to the bus; reads the mapping from the environment.
  HostSerialPorts(HostIoBus& bus, HostCpu& cpu);
  ~HostSerialPorts() override;  // releases whatever is still claimed
  HostSerialPorts(const HostSerialPorts&) = delete;
  HostSerialPorts& operator=(const HostSerialPorts&) = delete;

  // The BIOS data area's words for COM1 to COM4: 0 for a port with no device.
  std::array<std::uint16_t, 4> BaseAddresses() const;
  // The device behind COMn (1 to 4), a path or a URL; empty when it has none.
  const std::string& Device(int port) const;
  // Why COMn (1 to 4) has no device; empty when it has one.
  const std::string& AbsentCause(int port) const;

  // COMn's (1 to 4) rate at divisor 1 (HostUart::SetBaseRate), for the runs to come.
  void SetBaseRate(int port, std::uint32_t rate);
  // How long a send to a network port may wait for its server to take it (send_bound.h).
  void SetNetworkSendBound(std::chrono::milliseconds bound) { networkSendBound_ = bound; }
  // COMn's flow control from its next claim on; a device that cannot have it is not claimed.
  void SetFlowControl(int port, FlowControl flow);

  platform::PortClaim Claim(int port) override;
  bool SettingsTaken(int port) override;
  void Release(int port) override;
  bool Gone(int port) override;
  bool WaitForDevice(int port) override;
  std::uint32_t Queued(int port) override;

  // For whoever watches the run: whether the port's device is open, and how
  // often it was opened after the first time (a device back after a hang-up).
  bool Present(int port) const;
  std::uint32_t Reopens(int port) const;

 private:
  struct Port {
    std::string device;  // empty: no device behind the port
    std::uint16_t base = 0;
    FlowControl flow = FlowControl::kNone;
    int irq = 0;
    std::uint8_t vector = 0;
    HostUart uart;
    std::unique_ptr<SerialDevice> line;  // while claimed
    std::unique_ptr<UartReceiver> receiver;
    std::unique_ptr<UucpLock> lock;  // while claimed, where this run could take one
    std::uint32_t claims = 0;
  };
  Port* Find(int port);

  HostIoBus& bus_;
  HostCpu& cpu_;
  std::array<Port, 4> ports_;
  std::array<std::string, 4> absentCauses_;
  std::chrono::milliseconds networkSendBound_ = kDefaultSendBound;
};

}  // namespace scanpipe::host
