#pragma once
// A stand-in RFC 2217 server on loopback for what ser2net cannot be made to do with a
// pseudo-terminal behind it: report line errors. It takes one client, agrees to the
// COM-PORT-OPTION and answers its requests as ser2net does for a port with XON/XOFF flow control
// both ways; the test then sends what a line would bring. Driven from the test's own thread, step by step.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/network/telnet_stream.h"

namespace scanpipe::testing {

class ScriptedComPortServer {
 public:
  // What the server does otherwise than ser2net.
  struct Behaviour {
    // Refuses BINARY both ways and keeps the NVT's rules: a bare CR is sent as CR NUL.
    bool refuseBinary = false;
    // Sends FLOWCONTROL-SUSPEND before it answers the purge: no data may come until Resume.
    bool suspendAtOpen = false;
    // Never answers PURGE-DATA (as gensiot); ServeOpen still ends once the purge has come.
    bool ignorePurge = false;
    // Answers every setting of the outbound flow control (1 to 3) with this value, as a port that
    // cannot change it; or leaves them unanswered.
    std::optional<std::uint8_t> keptFlow{};
    bool ignoreFlowSettings = false;
  };
  explicit ScriptedComPortServer(Behaviour behaviour);
  ScriptedComPortServer() : ScriptedComPortServer(Behaviour{}) {}
  ~ScriptedComPortServer();
  ScriptedComPortServer(const ScriptedComPortServer&) = delete;
  ScriptedComPortServer& operator=(const ScriptedComPortServer&) = delete;

  std::string url() const;  // rfc2217://127.0.0.1:PORT

  // Takes the client and answers it until it has purged and then waited for quiet (its port open
  // is complete).
  bool ServeOpen(std::chrono::milliseconds bound);
  // A NOTIFY-LINESTATE with these LSR bits.
  void SendLineState(std::uint8_t bits);
  // Data bytes, IAC doubled.
  void SendData(std::string_view bytes);
  // Answers the client until it starts putting the port back (a SET-BAUDRATE after this call),
  // which is left unanswered, so that the client waits. False if it closed first.
  bool ServeUntilReleasing(std::chrono::milliseconds bound);
  // FLOWCONTROL-RESUME after a suspend.
  void Resume();
  // DONT COM-PORT-OPTION: the server withdraws the option; the client may send none of it after.
  void WithdrawComPort();
  // Answers the client for `period`; false if it closed meanwhile.
  bool ServeFor(std::chrono::milliseconds period);
  // Ends the connection with a reset, as a server that crashed with data unread does.
  void Reset();
  // Answers the client until it closes the connection, then closes it in turn.
  bool ServeUntilClosed(std::chrono::milliseconds bound);

  // Answers the client until it starts putting the port back (a SET-BAUDRATE after this call),
  // then answers nothing more and sends data as fast as the client takes it until it closes the
  // connection.
  bool FloodOnceReleasedUntilClosed(std::chrono::milliseconds bound);
  // Sends option requests the client must answer (WILL and WONT SUPPRESS-GO-AHEAD in turn) and
  // reads nothing, until the client closes the connection (true) or `bound` passes.
  bool RequestWithoutReading(std::chrono::milliseconds bound);

  // Every COM-PORT-OPTION request the client sent, in order: the payload after IAC SB 44.
  const std::vector<std::vector<std::uint8_t>>& requests() const { return requests_; }
  // The data bytes the client sent, as they came on the wire (IAC undoubled).
  const std::string& data() const { return data_; }

 private:
  // Reads and answers what the client sent; false once it closed. `purged` is set on a purge.
  bool ServeOnce(std::chrono::milliseconds wait, bool& purged);
  void Write(const std::vector<std::uint8_t>& bytes);
  void SendComPortMessage(std::vector<std::uint8_t> payload);

  host::TelnetStreamDecoder decoder_;
  Behaviour behaviour_;
  std::vector<std::vector<std::uint8_t>> requests_;
  std::string data_;
  int listener_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace scanpipe::testing
