// The real binary reading a field from a serial port on the network: a real ser2net on loopback
// serving a pseudo-terminal, and a scripted server for the line errors ser2net cannot report.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/network/raw_socket_device.h"
#include "platform/host/network/send_bound.h"
#include "platform/uart8250_registers.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/scripted_com_port_server.h"
#include "tests/host/support/ser2net_server.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;
namespace lsr = platform::uart::lsr;
using Accepter = Ser2netServer::Accepter;

#define REQUIRE_SER2NET(trace) REQUIRE_SERVER(Ser2netServer::Available(trace), "ser2net (or strace)")

ScanpipeRun FieldToStandardOutput(const std::string& com1) {
  return {.arguments = {"COM1,CON"}, .environment = {{"SCANPIPE_COM1", com1}}, .standardOutput = StandardOutput::kPipe};
}

// The served device sees when a client's port open is complete: an RFC 2217 client purges the
// device's input, which is seen in packet mode; a raw client cannot, so there it is the server's
// open of the device and the client's drain after it, which ends within its bound. Call
// WatchForOpen before the client starts.
void WatchForOpen(PseudoTerminal& device, Accepter accepter) {
  if (accepter == Accepter::kRfc2217) WatchInputFlush(device.master());
}
bool WaitUntilPortOpen(PseudoTerminal& device, Accepter accepter) {
  if (accepter == Accepter::kRfc2217) return WaitUntilInputFlushed(device.master(), kPromptly);
  if (!WaitUntilServerOpened(device.slave(), kPromptly)) return false;
  std::this_thread::sleep_for(host::RawSocketDevice::kDrainBound + 500ms);
  return true;
}

// A loopback socket that listens but is never accepted: the kernel completes the connection and
// then nothing answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small fixed receive buffer, given to each connection before its handshake: the kernel
    // would grow a loopback one to tens of megabytes, which a sender under load takes seconds to fill.
    const int small = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // The first client's connection, or -1 if none came within `bound`.
  int Accept(std::chrono::milliseconds bound) const {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(bound.count())) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A client that connects and then only holds the connection.
class SilentClient {
 public:
  explicit SilentClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~SilentClient() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// A port nothing listens on: one the kernel handed out, bound and let go.
std::uint16_t ClosedPort() {
  SilentListener taken;
  return taken.port();
}

TEST(NetworkPort, AFieldArrivesWholeWithItsFFhByteOnce) {
  REQUIRE_SER2NET(false);
  struct Case {
    const char* name;
    Accepter accepter;
    bool ipv6;
  };
  const Case cases[] = {
      {"rfc2217 over IPv4", Accepter::kRfc2217, false},
      {"rfc2217 over IPv6", Accepter::kRfc2217, true},
      {"raw socket", Accepter::kRawTcp, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal device;
    WatchForOpen(device, c.accepter);
    Ser2netServer server(device.slaveName(), c.accepter, {.ipv6 = c.ipv6});
    ScanpipeProcess run(FieldToStandardOutput(server.url()));
    // Input the device had before the open is stale and dropped.
    ASSERT_TRUE(WaitUntilPortOpen(device, c.accepter));
    device.Write("12\xFF" "34\r");
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
    EXPECT_EQ(run.piped(), "12\xFF" "34\r\n");
  }
}

// sredird, run as inetd would run it (through socat), with its socket as standard input and output.
TEST(NetworkPort, SredirdDeliversEveryByteOfTheField) {
  REQUIRE_SERVER(ProgramAvailable("/usr/sbin/sredird") && ProgramAvailable("/usr/bin/socat"), "sredird or socat");
  PseudoTerminal device;
  WatchForOpen(device, Accepter::kRfc2217);
  const std::string lock = "/tmp/scanpipe-sredird-" + std::to_string(::getpid()) + ".lock";
  LoopbackServerProcess server({"/usr/bin/socat", "TCP-LISTEN:{PORT},bind=127.0.0.1,reuseaddr",
                                "EXEC:/usr/sbin/sredird 5 " + device.slaveName() + " " + lock});
  ScanpipeProcess run(FieldToStandardOutput("rfc2217://127.0.0.1:" + std::to_string(server.port())));
  ASSERT_TRUE(WaitUntilPortOpen(device, Accepter::kRfc2217));
  device.Write(std::string("1\xFF\x00" "2\r", 5));
  EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
  EXPECT_EQ(run.piped(), std::string("1\xFF\x00" "2\r\n", 6));
  ::unlink(lock.c_str());
}

// ser2net's settings of the device, as strace spells the control modes ("B1200|CS7|PARENB").
bool HasFlag(const std::string& modes, const std::string& flag) {
  return ("|" + modes + "|").find("|" + flag + "|") != std::string::npos;
}

// The pseudo-terminal behind ser2net keeps the speed and the stop bits it is given but forces 8
// data bits and no parity, so what it was given is read from what ser2net asked of it.
TEST(NetworkPort, TheLineSettingsReachTheServedDeviceAndAreThenPutBack) {
  REQUIRE_SER2NET(false);
  const bool traced = Ser2netServer::Available(true);
  struct Case {
    const char* settings;
    speed_t speed;
    bool twoStopBits;
    std::vector<std::string> flags;  // in what ser2net asked of the device
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"1200,e,7,2", B1200, true, {"B1200", "CS7", "PARENB", "CSTOPB"}, {"PARODD", "CMSPAR"}},
      {"4800,o,8,1", B4800, false, {"B4800", "CS8", "PARENB", "PARODD"}, {"CSTOPB", "CMSPAR"}},
      {"2400,m,7,1", B2400, false, {"B2400", "CS7", "PARENB", "PARODD", "CMSPAR"}, {"CSTOPB"}},
      {"19200,s,6,1", B19200, false, {"B19200", "CS6", "PARENB", "CMSPAR"}, {"PARODD", "CSTOPB"}},
      {"110,n,5,2", B110, true, {"B110", "CS5", "CSTOPB"}, {"PARENB"}},  // one and a half stop bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    PseudoTerminal device;
    WatchForOpen(device, Accepter::kRfc2217);
    Ser2netServer server(device.slaveName(), Accepter::kRfc2217, {.traceSettings = traced});
    ScanpipeProcess run({.arguments = {"-p", "COM1=" + server.url(), "-s", c.settings, "COM1,CON"},
                         .standardOutput = StandardOutput::kPipe});
    ASSERT_TRUE(WaitUntilPortOpen(device, Accepter::kRfc2217));
    // The server sets the device before it answers, and the open's purge follows the answers.
    termios during{};
    ASSERT_EQ(::tcgetattr(device.slave(), &during), 0);
    EXPECT_EQ(::cfgetospeed(&during), c.speed);
    EXPECT_EQ((during.c_cflag & CSTOPB) != 0, c.twoStopBits);
    device.Write("\x11\x12\r");  // within every word length's mask
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
    EXPECT_EQ(run.piped(), "\x11\x12\r\n");
    if (!traced) continue;
    const std::vector<std::string> set = server.ControlModesSet();
    const auto given = std::find_if(set.begin(), set.end(), [&](const std::string& modes) {
      return std::all_of(c.flags.begin(), c.flags.end(), [&](const std::string& f) { return HasFlag(modes, f); });
    });
    ASSERT_NE(given, set.end()) << ::testing::PrintToString(set);
    for (const std::string& flag : c.absent) EXPECT_FALSE(HasFlag(*given, flag)) << flag << " in " << *given;
    // Then back to what the server reported at the open, 9600 8N1 from its configuration. (Once
    // the connection has closed, ser2net puts back what it found itself, so the pseudo-terminal's
    // own settings afterwards are not the client's doing.)
    EXPECT_NE(std::find_if(given, set.end(),
                           [&](const std::string& modes) {
                             return HasFlag(modes, "B9600") && HasFlag(modes, "CS8") && !HasFlag(modes, "PARENB") &&
                                    !HasFlag(modes, "CSTOPB");
                           }),
              set.end())
        << ::testing::PrintToString(set);
  }
  if (!traced) GTEST_SKIP() << "strace cannot run here: data bits, parity and the put-back not read";
}

TEST(NetworkPort, ASignalThatEndsTheWaitStillPutsTheServersSettingsBack) {
  REQUIRE_SER2NET(true);
  PseudoTerminal device;
  WatchForOpen(device, Accepter::kRfc2217);
  Ser2netServer server(device.slaveName(), Accepter::kRfc2217, {.traceSettings = true, .lineSettings = "1200e72"});
  ScanpipeProcess run(FieldToStandardOutput(server.url()));
  ASSERT_TRUE(WaitUntilPortOpen(device, Accepter::kRfc2217));
  run.Signal(SIGINT);
  EXPECT_EQ(run.WaitForExit(), 128 + SIGINT);
  const std::vector<std::string> set = server.ControlModesSet();
  auto has = HasFlag;
  const auto programs = std::find_if(set.begin(), set.end(), [&](const std::string& modes) {
    return has(modes, "B9600") && has(modes, "CS8") && !has(modes, "PARENB") && !has(modes, "CSTOPB");
  });
  ASSERT_NE(programs, set.end()) << ::testing::PrintToString(set);
  EXPECT_NE(std::find_if(programs, set.end(),
                         [&](const std::string& modes) {
                           return has(modes, "B1200") && has(modes, "CS7") && has(modes, "PARENB") &&
                                  has(modes, "CSTOPB");
                         }),
            set.end())
      << ::testing::PrintToString(set);
}

TEST(NetworkPort, APortThatCannotBeReachedOrSpeaksNoComPortOptionGives68) {
  REQUIRE_SER2NET(false);
  PseudoTerminal device;
  Ser2netServer plainTelnet(device.slaveName(), Accepter::kTelnet);
  SilentListener silent;
  struct Case {
    const char* name;
    std::string url;
    const char* cause;  // on the diagnostic line after the error
  };
  const std::string refused = std::to_string(ClosedPort());
  const Case cases[] = {
      {"connection refused", "rfc2217://127.0.0.1:" + refused, "Connection refused"},
      {"connection refused, raw", "socket://127.0.0.1:" + refused, "Connection refused"},
      {"connection refused on IPv6", "rfc2217://[::1]:" + std::to_string(ClosedPort()), "Connection refused"},
      {"a telnet server without the COM-PORT-OPTION", plainTelnet.url(), "refuses the COM-PORT-OPTION"},
      {"a server that never answers", "rfc2217://127.0.0.1:" + std::to_string(silent.port()),
       "no telnet negotiation: if this is a raw TCP port, use socket://"},
      {"not a network address", "rfc2217://127.0.0.1", "not a network port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanpipeProcess run(FieldToStandardOutput(c.url));
    EXPECT_EQ(run.WaitForExit(), 68);
    const std::string screen = run.Screen();
    EXPECT_NE(screen.find("Error 68"), std::string::npos) << screen;
    EXPECT_NE(screen.find("COM1 is " + c.url + ": " ), std::string::npos) << screen;
    EXPECT_NE(screen.find(c.cause), std::string::npos) << screen;
    EXPECT_EQ(run.piped(), "");
  }
}

TEST(NetworkPort, AServerKilledWhileTheFieldIsAwaitedGives57) {
  REQUIRE_SER2NET(false);
  for (const Accepter accepter : {Accepter::kRfc2217, Accepter::kRawTcp}) {
    SCOPED_TRACE(accepter == Accepter::kRfc2217 ? "rfc2217" : "raw socket");
    PseudoTerminal device;
    WatchForOpen(device, accepter);
    Ser2netServer server(device.slaveName(), accepter);
    ScanpipeProcess run(FieldToStandardOutput(server.url()));
    ASSERT_TRUE(WaitUntilPortOpen(device, accepter));
    device.Write("12");  // half a field, then the server is gone
    server.Kill();
    EXPECT_EQ(run.WaitForExit(), 57) << run.Screen();
    // A server killed with the client's last bytes unread resets the connection instead.
    const std::string screen = run.Screen();
    EXPECT_TRUE(screen.find("COM1 is " + server.url() + ": the server closed the connection") != std::string::npos ||
                screen.find("COM1 is " + server.url() + ": the connection was reset") != std::string::npos)
        << screen;
    EXPECT_EQ(run.piped(), "");
  }
  ScriptedComPortServer crashing;
  ScanpipeProcess run(FieldToStandardOutput(crashing.url()));
  ASSERT_TRUE(crashing.ServeOpen(kPromptly));
  crashing.Reset();
  EXPECT_EQ(run.WaitForExit(), 57) << run.Screen();
  EXPECT_NE(run.Screen().find("the connection was reset"), std::string::npos) << run.Screen();
}

// ser2net says why it turns a client away before it closes; the cause quotes it.
TEST(NetworkPort, TheServersReasonForClosingIsQuoted) {
  REQUIRE_SER2NET(false);
  struct Case {
    const char* name;
    Accepter accepter;
    bool deviceMissing;
    bool busy;
    const char* reason;
  };
  const Case cases[] = {
      {"rfc2217, the port in use", Accepter::kRfc2217, false, true, "\"Port already in use\""},
      {"raw, the port in use", Accepter::kRawTcp, false, true, "\"Port already in use\""},
      {"rfc2217, the device missing", Accepter::kRfc2217, true, false, "\"Device open failure: "},
      {"raw, the device missing", Accepter::kRawTcp, true, false, "\"Device open failure: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal device;
    Ser2netServer server(c.deviceMissing ? "/dev/scanpipe-no-such-device" : device.slaveName(), c.accepter,
                         {.maxConnections = 1});
    std::optional<SilentClient> first;
    if (c.busy) {
      first.emplace(server.port());
      ASSERT_TRUE(WaitUntilServerOpened(device.slave(), kPromptly));
    }
    ScanpipeProcess run(FieldToStandardOutput(server.url()));
    EXPECT_EQ(run.WaitForExit(), 68) << run.Screen();
    // Closed, or reset where the server closes with the client's requests unread (an RFC 2217
    // client speaks first); a reset sent before the text had left the server costs the text.
    const std::string screen = run.Screen();
    const std::string subject = "COM1 is " + server.url() + ": ";
    const bool quoted = screen.find(subject + "the server closed the connection: " + c.reason) != std::string::npos ||
                        screen.find(subject + "the connection was reset: " + c.reason) != std::string::npos;
    const bool resetBare = screen.find(subject + "the connection was reset\n") != std::string::npos;
    EXPECT_TRUE(quoted || (c.accepter == Accepter::kRfc2217 && resetBare)) << screen;
  }
}

// A local port clears IXON and IXOFF; so must a server's port, or XON and XOFF vanish from fields.
TEST(NetworkPort, TheServersFlowControlIsTurnedOffSoXonAndXoffAreData) {
  REQUIRE_SER2NET(false);
  PseudoTerminal device;
  WatchForOpen(device, Accepter::kRfc2217);
  Ser2netServer server(device.slaveName(), Accepter::kRfc2217, {.lineSettings = "9600n81,xonxoff"});
  ScanpipeProcess run(FieldToStandardOutput(server.url()));
  ASSERT_TRUE(WaitUntilPortOpen(device, Accepter::kRfc2217));
  device.Write("A\x13" "B\x11" "C\r");
  EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
  EXPECT_EQ(run.piped(), "A\x13" "B\x11" "C\r\n");
}

// The flow control found is asked for both ways at the open, turned off, and put back at the
// close (after the field, with the rest of what was found).
TEST(NetworkPort, TheServersFlowControlIsPutBackAsFound) {
  using Payload = std::vector<std::uint8_t>;
  ScriptedComPortServer server;  // answers XON/XOFF both ways
  ScanpipeProcess run(FieldToStandardOutput(server.url()));
  ASSERT_TRUE(server.ServeOpen(kPromptly));
  server.SendData("7\r");
  ASSERT_TRUE(server.ServeUntilClosed(kPromptly));
  EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
  const auto& sent = server.requests();
  const auto at = [&](const Payload& request, std::size_t from = 0) {
    return std::find(sent.begin() + static_cast<std::ptrdiff_t>(std::min(from, sent.size())), sent.end(), request) -
           sent.begin();
  };
  const Payload queryOut{5, 0}, queryIn{5, 13}, offOut{5, 1}, offIn{5, 14}, backOut{5, 2}, backIn{5, 15};
  const Payload purge{12, 1};
  const auto firstFormat = at(Payload{1, 0x00, 0x00, 0x25, 0x80});
  EXPECT_LT(at(queryOut), at(offOut)) << ::testing::PrintToString(sent);
  EXPECT_LT(at(queryIn), at(offIn)) << ::testing::PrintToString(sent);
  EXPECT_LT(at(offOut), firstFormat) << ::testing::PrintToString(sent);
  EXPECT_LT(at(offIn), firstFormat) << ::testing::PrintToString(sent);
  const auto afterPurge = static_cast<std::size_t>(at(purge));
  EXPECT_LT(at(backOut, afterPurge), static_cast<std::ptrdiff_t>(sent.size())) << ::testing::PrintToString(sent);
  EXPECT_LT(at(backIn, afterPurge), static_cast<std::ptrdiff_t>(sent.size())) << ::testing::PrintToString(sent);
}

// A server that refuses BINARY keeps the NVT's rules both ways: a bare CR travels as CR NUL.
// The quoted field holds a CR; it is read from one such server and written, with a port's line
// end (CR alone), to another.
TEST(NetworkPort, WithoutBinaryABareCrTravelsAsCrNulBothWays) {
  ScriptedComPortServer source({.refuseBinary = true}), destination({.refuseBinary = true});
  ScanpipeProcess run({.arguments = {"COM1,COM2:"},
                       .environment = {{"SCANPIPE_COM1", source.url()}, {"SCANPIPE_COM2", destination.url()}}});
  ASSERT_TRUE(source.ServeOpen(kPromptly));
  source.SendData("\"A\rB\"\r");  // sent as " A CR NUL B " CR NUL
  ASSERT_TRUE(source.ServeUntilClosed(kPromptly));
  ASSERT_TRUE(destination.ServeOpen(kPromptly));
  ASSERT_TRUE(destination.ServeUntilClosed(kPromptly));
  EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
  EXPECT_EQ(destination.data(), std::string("A\r\0B\r\0", 6));

  ScriptedComPortServer quiet({.refuseBinary = true});
  ScanpipeProcess timedOut({.arguments = {"-t", "0.2", "COM1,CON"}, .environment = {{"SCANPIPE_COM1", quiet.url()}}});
  ASSERT_TRUE(quiet.ServeOpen(kPromptly));
  EXPECT_TRUE(quiet.ServeUntilClosed(kPromptly));
  EXPECT_EQ(timedOut.WaitForExit(), 24);
  EXPECT_NE(timedOut.Screen().find("the server refused BINARY (telnet option 0) for both directions"),
            std::string::npos)
      << timedOut.Screen();
}

// What a server sends while the port is put back is no one's: it is dropped, not kept. The
// largest the run grew is read from the kernel's account of the children this test waited for.
TEST(NetworkPort, AFloodWhileThePortIsPutBackIsDropped) {
  ScriptedComPortServer server;
  ScanpipeProcess run(FieldToStandardOutput(server.url()));
  ASSERT_TRUE(server.ServeOpen(kPromptly));
  server.SendData("7\r");
  EXPECT_TRUE(server.FloodOnceReleasedUntilClosed(kPromptly));
  EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
  EXPECT_EQ(run.piped(), "7\r\n");
  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  // A flood kept would take gigabytes; AddressSanitizer's shadow alone takes tens of megabytes.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kMostKilobytes = 256 * 1024;
#else
  constexpr long kMostKilobytes = 64 * 1024;
#endif
  EXPECT_LT(children.ru_maxrss, kMostKilobytes) << "KB at most";
}

// A server that stops reading: the send that cannot go out ends the run, as a device gone. The
// send waits for it as long as the run waits for a field, and 1 s without a time-out; a field
// time-out that passes first (the send is stuck only once the socket's buffers are full) is 24.
TEST(NetworkPort, AServerThatReadsNothingEndsTheRunOnceTheSendBoundPasses) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* waited;
    std::chrono::milliseconds atLeast;  // the send's wait alone
  };
  const Case cases[] = {
      {"without a time-out", {}, "(a send waited 1 s)", 1000ms},
      {"a time-out longer than the default", {"-t", "2.5"}, "(a send waited 2.5 s)", 2500ms},
      {"a short time-out", {"-t", "0.3"}, "(a send waited 0.3 s)", 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedComPortServer server;
    ScanpipeRun arguments = FieldToStandardOutput(server.url());
    arguments.arguments.insert(arguments.arguments.begin(), c.options.begin(), c.options.end());
    ScanpipeProcess run(arguments);
    ASSERT_TRUE(server.ServeOpen(kPromptly));
    const Clock::time_point opened = Clock::now();
    EXPECT_TRUE(server.RequestWithoutReading(kPromptly));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened);
    const std::optional<int> status = run.WaitForExit();
    const std::string screen = run.Screen();
    // Under load the buffers may fill only after a short time-out, which then ends the run first.
    if (c.atLeast < host::kDefaultSendBound && status == 24) continue;
    EXPECT_EQ(status, 57) << screen;
    EXPECT_NE(screen.find(std::string("the server takes nothing more ").append(c.waited)), std::string::npos)
        << screen;
    EXPECT_GE(took, c.atLeast);
  }
}

// A raw server that sends fields and reads nothing: the sends before each field (--send) fill
// the connection, and the last one waits as long as -t before the run ends.
TEST(NetworkPort, ARawServerThatReadsNothingEndsTheRunOnceTheSendBoundPasses) {
  SilentListener listener;
  ScanpipeRun arguments = FieldToStandardOutput("socket://127.0.0.1:" + std::to_string(listener.port()));
  arguments.arguments = {"-t", "2.5", "-n", "0", "--send", std::string(30'000, 'P'), "COM1,CON"};
  ScanpipeProcess run(arguments);
  const int server = listener.Accept(kPromptly);
  ASSERT_GE(server, 0);
  // A field once the one before has been delivered, or after a pause (the open's drain drops what
  // comes first): the run sends a byte at a time, as the program writes them, and its own socket
  // buffer (up to megabytes) takes seconds to fill under the sanitizers and load; fields piled up
  // meanwhile would each be delivered, with their sends into the void, before the run could end.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + 6 * kPromptly;
  Clock::time_point lastSend{};
  std::size_t sent = 0, deliveredAtLastSend = 0;
  int sendError = 0;
  while (Clock::now() < deadline && !run.HasExited()) {
    const auto delivered = static_cast<std::size_t>(std::count(run.piped().begin(), run.piped().end(), '\n'));
    if (sent == 0 || delivered > deliveredAtLastSend || Clock::now() - lastSend > 300ms) {
      if (::send(server, "1\r", 2, MSG_NOSIGNAL | MSG_DONTWAIT) == 2) {
        ++sent;
        deliveredAtLastSend = delivered;
        lastSend = Clock::now();
      } else if (errno != EAGAIN) {
        sendError = errno;
        break;
      }
    }
    run.WaitForExit(1ms);  // reads what the run wrote meanwhile
  }
  ::close(server);
  EXPECT_EQ(run.WaitForExit(), 57) << sent << " fields sent, then " << (sendError != 0 ? std::strerror(sendError) : "no error")
                                   << "\n" << run.Screen();
  EXPECT_NE(run.Screen().find("the server takes nothing more (a send waited 2.5 s)"), std::string::npos)
      << run.Screen();
}

// A raw server that stops reading until the connection is full and then reads again: the send
// that waited goes on once there is room, well inside its bound, and the run with it.
TEST(NetworkPort, ARawServerThatReadsAgainLetsTheWaitingSendGoOn) {
  using Clock = std::chrono::steady_clock;
  SilentListener listener;
  ScanpipeRun arguments = FieldToStandardOutput("socket://127.0.0.1:" + std::to_string(listener.port()));
  arguments.arguments = {"-t", "2.5", "-n", "0", "--send", std::string(30'000, 'P'), "COM1,CON"};
  ScanpipeProcess run(arguments);
  const int server = listener.Accept(kPromptly);
  ASSERT_GE(server, 0);
  // Fields with nothing read, until what waits unread has stopped growing: a send is waiting.
  const Clock::time_point deadline = Clock::now() + kPromptly;
  int unread = -1, steadyRounds = 0;
  while (steadyRounds < 40 && Clock::now() < deadline && !run.HasExited()) {
    ::send(server, "1\r", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::this_thread::sleep_for(5ms);
    int now = 0;
    ::ioctl(server, FIONREAD, &now);
    steadyRounds = now == unread && now > 0 ? steadyRounds + 1 : 0;
    unread = now;
  }
  ASSERT_EQ(steadyRounds, 40) << "the connection never filled";
  // Then reading again, for longer than the send's bound.
  const Clock::time_point reading = Clock::now();
  while (Clock::now() < reading + 3500ms && !run.HasExited()) {
    ::send(server, "1\r", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
    char chunk[65536];
    while (::recv(server, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(run.HasExited()) << run.Screen();
  ::close(server);
  run.WaitForExit();
  EXPECT_EQ(run.Screen().find("the server takes nothing more"), std::string::npos) << run.Screen();
}

// FLOWCONTROL-SUSPEND holds what is sent to the port until the server's RESUME.
TEST(NetworkPort, DataWaitsWhileTheServerHasTheFlowSuspended) {
  ScriptedComPortServer source, destination({.suspendAtOpen = true});
  ScanpipeProcess run({.arguments = {"COM1,COM2:"},
                       .environment = {{"SCANPIPE_COM1", source.url()}, {"SCANPIPE_COM2", destination.url()}}});
  ASSERT_TRUE(source.ServeOpen(kPromptly));
  source.SendData("42\r");
  ASSERT_TRUE(source.ServeUntilClosed(kPromptly));
  ASSERT_TRUE(destination.ServeOpen(kPromptly));
  ASSERT_TRUE(destination.ServeFor(std::chrono::milliseconds(300)));
  EXPECT_EQ(destination.data(), "");
  destination.Resume();
  ASSERT_TRUE(destination.ServeUntilClosed(kPromptly));
  EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
  EXPECT_EQ(destination.data(), "42\r");
}

// RFC 855: once the server has withdrawn the COM-PORT-OPTION, none of it is sent, the put-back
// at the close included; the data still comes.
TEST(NetworkPort, NothingOfAWithdrawnComPortOptionIsSent) {
  ScriptedComPortServer server;
  ScanpipeProcess run(FieldToStandardOutput(server.url()));
  ASSERT_TRUE(server.ServeOpen(kPromptly));
  server.WithdrawComPort();
  ASSERT_TRUE(server.ServeFor(std::chrono::milliseconds(100)));
  const std::size_t before = server.requests().size();
  server.SendData("5\r");
  ASSERT_TRUE(server.ServeUntilClosed(kPromptly));
  EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
  EXPECT_EQ(run.piped(), "5\r\n");
  EXPECT_EQ(server.requests().size(), before) << ::testing::PrintToString(server.requests());
}

TEST(NetworkPort, LineErrorsTheServerReportsReachTheReader) {
  struct Case {
    const char* name;
    std::uint8_t lineState;
    int exitStatus;
    const char* output;
  };
  const Case cases[] = {
      {"a break", lsr::kBreak, 57, ""},
      {"a framing error", lsr::kFramingError, 57, ""},
      {"an overrun", lsr::kOverrun, 57, ""},
      {"a parity error, which the program's options do not report", lsr::kParityError, 0, "AB\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedComPortServer server;
    ScanpipeProcess run(FieldToStandardOutput(server.url()));
    ASSERT_TRUE(server.ServeOpen(kPromptly));
    server.SendData("A");
    server.SendLineState(c.lineState);
    server.SendData("B\r");
    EXPECT_TRUE(server.ServeUntilClosed(kPromptly));
    EXPECT_EQ(run.WaitForExit(), c.exitStatus) << run.Screen();
    EXPECT_EQ(run.piped(), c.output);
    if (c.exitStatus == 57) {
      EXPECT_NE(run.Screen().find(std::string(": the server reported ") + c.name), std::string::npos) << run.Screen();
    }
  }
}

}  // namespace
}  // namespace scanpipe::testing
