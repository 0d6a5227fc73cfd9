#pragma once
// A serial port whose server passes raw bytes over TCP (ser2net's plain tcp accepter, a device
// server's "raw" mode): nothing of the line can be set or seen, so the settings are taken as they
// are and the modem lines read as on while the connection lasts.

#include <chrono>
#include <string>
#include <vector>

#include "platform/host/network/connection_end_cause.h"
#include "platform/host/network/network_port_address.h"
#include "platform/host/serial/serial_device.h"

namespace scanpipe::host {

class RawSocketDevice final : public SerialDevice {
 public:
  // A send the server does not take within `sendBound` ends the connection (send_bound.h).
  static OpenedDevice Open(const NetworkPortAddress& address, const std::string& subject,
                           std::chrono::milliseconds sendBound);
  ~RawSocketDevice() override;

  // The first one stands for the open's drain: what the socket holds is dropped (see Drain).
  [[nodiscard]] bool SetFormat(const LineFormat&) override;
  void SetBreak(bool) override {}
  void SetModemControl(bool, bool) override {}
  std::uint8_t ModemStatus() override;
  void Send(std::uint8_t byte) override;
  int descriptor() const override { return socket_; }
  State Receive(short events, std::vector<ReceivedChar>& received) override;
  std::uint32_t Queued() const override;
  void Release(bool keepDtr) override;

  // The drain ends after this much quiet, and in any case after kDrainBound.
  static constexpr std::chrono::milliseconds kQuietInterval{100};
  static constexpr std::chrono::milliseconds kDrainBound{1000};

 private:
  RawSocketDevice(int socket, std::string subject, std::chrono::milliseconds sendBound)
      : socket_(socket), subject_(std::move(subject)), sendBound_(sendBound) {}
  // Reads and drops until the server has been quiet for kQuietInterval, within kDrainBound: a
  // line the device sent before the run, a banner. False, with the cause noted, when the
  // connection ends or the stream opens with telnet negotiation.
  bool Drain();
  // The connection has ended (errno 0: closed by the server): the cause is noted.
  void Ended(int errnoValue);

  int socket_;
  std::string subject_;
  std::chrono::milliseconds sendBound_;
  ServerReason reason_;  // what the drain dropped, whose last line may say why the server closes
  std::vector<ReceivedChar> left_;  // what came before the end that a send found
  bool drained_ = false;
  bool gone_ = false;
};

}  // namespace scanpipe::host
