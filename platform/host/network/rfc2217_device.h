#pragma once
// A serial port behind a telnet server with the COM-PORT-OPTION (RFC 2217), such as ser2net: the
// UART's settings and DTR/RTS become requests to the server, its notifications of modem and line
// state feed MSR and LSR, data passes with IAC doubled. The settings the server's port had are
// asked for at the open and put back at the release. Its parts, one job a file: the connection
// (rfc2217_device.cpp), the negotiation, the data both ways, the release (rfc2217_*.cpp).

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/host/network/com_port_option.h"
#include "platform/host/network/connection_end_cause.h"
#include "platform/host/network/network_port_address.h"
#include "platform/host/serial/serial_device.h"
#include "platform/host/network/telnet_options.h"
#include "platform/host/network/telnet_stream.h"

namespace scanpipe::host {

class Rfc2217Device final : public SerialDevice, private TelnetStreamDecoder::Sink {
 public:
  // Connects, has the server agree to the COM-PORT-OPTION, asks for its settings and sets the
  // notification masks, and sets `flow` on the server's port. The first SetFormat purges what
  // the server's port received before. A send the server does not take within `sendBound` ends
  // the connection (send_bound.h).
  static OpenedDevice Open(const NetworkPortAddress& address, const std::string& subject,
                           std::chrono::milliseconds sendBound, FlowControl flow = FlowControl::kNone);
  ~Rfc2217Device() override;

  [[nodiscard]] bool SetFormat(const LineFormat& format) override;
  void SetBreak(bool on) override;
  void SetModemControl(bool dtr, bool rts) override;
  std::uint8_t ModemStatus() override;
  void Send(std::uint8_t byte) override;
  int descriptor() const override;
  State Receive(short events, std::vector<ReceivedChar>& received) override;
  void Release(bool keepDtr) override;

  // How long the server has to answer a request before the port is taken as not answering.
  static constexpr std::chrono::milliseconds kAnswerBound{3000};
  // After the purge's answer the open drops what comes until the server has been quiet this
  // long: ser2net may still send what it had read from its port before the purge, held for up
  // to 20 ms to fill a packet (its chardelay-max). A server that keeps sending is given up on
  // after kSettleBound, and what comes after that is kept.
  static constexpr std::chrono::milliseconds kSettleQuiet{50};
  static constexpr std::chrono::milliseconds kSettleBound{500};

 private:
  Rfc2217Device(int socket, int alwaysReady, std::string subject, std::chrono::milliseconds sendBound);

  using Clock = std::chrono::steady_clock;
  // Reads and handles what the server sent until `done` holds, the deadline passes or the
  // connection ends; true when `done` holds.
  bool WaitUntil(const std::function<bool()>& done, Clock::time_point deadline);
  // One non-blocking read; false once the connection has ended.
  bool ReadAvailable();
  // The connection has ended (errno 0: closed by the server): the cause is noted.
  void Ended(int errnoValue);
  void SendRequest(com_port::Command command, std::uint32_t value);
  bool ComPortInEffect() const;
  void Flush();
  bool Negotiate(FlowControl flow);
  // Flow control asked for must be what the server's port then has; none is only asked for.
  bool SetFlowControl(FlowControl flow);
  // The open's drain: PURGE-DATA of the server's received input, its answer awaited (bounded).
  void Purge();
  // After the purge's answer: drops data until the server has been quiet for kSettleQuiet,
  // within kSettleBound.
  void Settle();
  // Sends the requests and waits until all but the first `optional` have their answers; the
  // answers in the requests' order, or nothing. A server answers in the order it was asked, so
  // the answers to the later requests show that it has answered the optional ones if it can.
  std::optional<std::vector<com_port::ServerMessage>> Exchange(
      std::span<const std::pair<com_port::Command, std::uint32_t>> requests, std::chrono::milliseconds bound,
      std::size_t optional = 0);
  // The same for requests already in outgoing_.
  std::optional<std::vector<com_port::ServerMessage>> Await(
      std::span<const std::pair<com_port::Command, std::uint32_t>> requests, std::chrono::milliseconds bound,
      std::size_t optional = 0);
  // The requests that put the server's port back as found; `keepDtr` leaves DTR on.
  void AppendRestore(std::vector<std::uint8_t>& out, bool keepDtr) const;
  void CloseSocket();

  // Sink
  void Data(std::uint8_t byte) override;
  void Negotiation(std::uint8_t verb, std::uint8_t option) override;
  void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override;

  int socket_;
  int alwaysReady_;  // polled instead of the socket while characters read early wait in held_
  std::string subject_;
  std::chrono::milliseconds sendBound_;
  TelnetOptions options_;
  TelnetStreamDecoder decoder_;
  std::vector<std::uint8_t> outgoing_;
  std::vector<ReceivedChar> held_;   // what came while the main line waited for an answer
  std::vector<ReceivedChar>* into_ = nullptr;  // where received characters go now
  std::vector<ReceivedChar> unpurged_;
  ServerReason reason_;  // the data not kept, whose last line may say why the server closes  // what came after the purge was sent, before its answer
  bool purgeSent_ = false;
  bool keepData_ = false;  // false until the purge after the first format is answered
  std::size_t dropped_ = 0;  // data bytes dropped before keepData_, to tell quiet from not
  bool collecting_ = false;  // answers are kept while the main line waits for them
  bool gone_ = false;
  bool heardTelnet_ = false;  // any negotiation from the server: not a raw TCP port
  bool released_ = false;
  bool parityErrorNext_ = false;
  bool suspended_ = false;              // FLOWCONTROL-SUSPEND from the server, until its RESUME
  std::vector<std::uint8_t> heldData_;  // data sent while suspended, encoded
  bool crReceivedBare_ = false;  // a CR outside BINARY came last: a NUL after it is stuffing
  bool crSentBare_ = false;      // a CR outside BINARY went last: it wants a NUL unless LF follows  // the server reported one for the character that follows
  std::uint8_t modemStatus_ = 0;

  std::vector<com_port::ServerMessage> answers_;  // in the order the server gave them

  // What the server's port had at the open, to be put back.
  std::optional<com_port::FormatValues> found_;
  std::optional<bool> dtrFound_;
  std::optional<bool> rtsFound_;
  std::optional<std::uint32_t> flowFound_;         // SET-CONTROL values, both ways
  std::optional<std::uint32_t> inboundFlowFound_;
  std::optional<std::pair<bool, bool>> modemControlSent_;
};

}  // namespace scanpipe::host
