#pragma once
// A real ser2net on loopback for host tests: started with a configuration made for the test that
// serves one device (a pseudo-terminal the test made) on a free port, stopped when the test ends.
//
//   PseudoTerminal device;
//   Ser2netServer server(device.slaveName(), Ser2netServer::Accepter::kRfc2217);
//   ... SCANPIPE_COM1 = server.url() ...

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace scanpipe::testing {

class Ser2netServer {
 public:
  enum class Accepter {
    kRfc2217,  // telnet with the COM-PORT-OPTION
    kTelnet,   // telnet without it: a server that refuses the option
    kRawTcp,   // raw bytes
  };
  struct Options {
    // Runs ser2net under strace, so that the settings it asks of the device can be read even
    // where the device keeps only some of them (a pseudo-terminal drops data bits and parity).
    bool traceSettings = false;
    bool ipv6 = false;  // listen on ::1 instead of 127.0.0.1
    // ser2net holds what the device sends for a few character times (up to 20 ms) to fill its
    // packets; off, each read of the device is sent at once.
    bool charDelay = true;
    std::string lineSettings = "9600n81";  // what ser2net sets on the device at its open
    std::string banner{};  // sent to each client as it connects
    int maxConnections = 0;  // how many clients at once; 0: ser2net's own default
  };

  // True when a ser2net (and, for traceSettings, strace) can be run here.
  static bool Available(bool traceSettings = false);

  Ser2netServer(const std::string& device, Accepter accepter, Options options);
  Ser2netServer(const std::string& device, Accepter accepter) : Ser2netServer(device, accepter, Options{}) {}
  ~Ser2netServer();  // stops the server
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  std::uint16_t port() const { return port_; }
  // rfc2217://127.0.0.1:PORT (or [::1]), or socket:// for the raw accepter.
  std::string url() const;

  // Kills the server at once, as a crash or a pulled plug would; its connections end.
  void Kill();
  // Stops the server as its service manager would (SIGTERM), and starts it again on the same
  // port with the same configuration.
  void Stop();
  void Start();

  // The termios control modes (c_cflag, as strace spells them: "B1200|CS7|CSTOPB|CREAD|PARENB")
  // of each setting ser2net put on the device, in order. Needs traceSettings.
  std::vector<std::string> ControlModesSet() const;

 private:
  void Launch();
  bool WaitUntilListening(std::chrono::milliseconds bound) const;

  Accepter accepter_;
  bool ipv6_;
  bool traceSettings_ = false;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  pid_t child_ = -1;   // ser2net, or strace running it
  pid_t server_ = -1;  // ser2net itself
};

// What a device served by ser2net sees of the server, on the test's pseudo-terminal.
// Waits until ser2net has opened the device and set it up (it sets CLOCAL); true if it did.
bool WaitUntilServerOpened(int slave, std::chrono::milliseconds bound);
// Packet mode on the master reports a flush of the device's input queue; turn it on before the
// client connects, then wait for the flush that stands for the client's purge and for the quiet
// the client then waits, the end of its open. Afterwards the master's reads carry packet headers.
void WatchInputFlush(int master);
bool WaitUntilInputFlushed(int master, std::chrono::milliseconds bound);

}  // namespace scanpipe::testing
