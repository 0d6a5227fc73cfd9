#pragma once
// A serial port whose server passes raw bytes over TCP (ser2net's plain tcp accepter, a device
// server's "raw" mode): nothing of the line can be set or seen, so the settings are taken as they
// are and the modem lines read as on while the connection lasts.

#include <string>

#include "platform/host/network/network_port_address.h"
#include "platform/host/serial/serial_device.h"

namespace scanpipe::host {

class RawSocketDevice final : public SerialDevice {
 public:
  static OpenedDevice Open(const NetworkPortAddress& address, const std::string& subject);
  ~RawSocketDevice() override;

  [[nodiscard]] bool SetFormat(const LineFormat&) override { return true; }
  void SetBreak(bool) override {}
  void SetModemControl(bool, bool) override {}
  std::uint8_t ModemStatus() override;
  void Send(std::uint8_t byte) override;
  int descriptor() const override { return socket_; }
  State Receive(short events, std::vector<ReceivedChar>& received) override;
  void Release(bool keepDtr) override;

 private:
  explicit RawSocketDevice(int socket) : socket_(socket) {}

  int socket_;
  bool gone_ = false;
};

}  // namespace scanpipe::host
