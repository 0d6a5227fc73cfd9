// What a network port holds when it is first programmed: stale input is dropped as a UART's
// drain drops it, but a server that never confirms the drain must not leave the port deaf.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/network/raw_socket_device.h"
#include "tests/host/support/line_speed.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/ser2net_server.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGensiot = "/usr/bin/gensiot";
constexpr const char* kSocat = "/usr/bin/socat";
using Accepter = Ser2netServer::Accepter;

// gensiot as an RFC 2217 server answers every COM-PORT-OPTION request but PURGE-DATA. It opens
// the device at 1200 baud when a client connects; the client's 9600 shows the format answered.
TEST(NetworkOpenDrain, AServerThatNeverAnswersThePurgeStillDeliversTheField) {
  REQUIRE_SERVER(ProgramAvailable(kGensiot), "gensiot (gensio-bin)");
  struct Case {
    const char* name;
    const char* field;  // written once the purge has been asked for; none: the run times out
    int exitStatus;
    const char* output;
  };
  const Case cases[] = {
      {"a field while the purge is unanswered", "12\r", 0, "12\r\n"},
      {"no field: the time-out says what was not answered", nullptr, 24, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal device;
    LoopbackServerProcess server({kGensiot, "-i", "serialdev," + device.slaveName() + ",1200n81,local", "-a",
                                  "telnet(rfc2217),tcp,127.0.0.1,{PORT}"});
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port());
    ScanpipeProcess run({.arguments = {"-t", "1", "COM1,CON"},
                         .environment = {{"SCANPIPE_COM1", url}},
                         .standardOutput = StandardOutput::kPipe});
    ASSERT_TRUE(WaitForLineAt9600(device.slave()));
    std::this_thread::sleep_for(300ms);  // the purge follows the format's answer
    if (c.field) device.Write(c.field);
    EXPECT_EQ(run.WaitForExit(), c.exitStatus) << run.Screen();
    EXPECT_EQ(run.piped(), c.output);
    if (!c.field) {
      EXPECT_NE(run.Screen().find("did not answer the purge"), std::string::npos) << run.Screen();
    }
  }
}

// ser2net reads what the device held as it opens it and holds it a few character times before it
// sends it on, so the line may follow its answer to the client's purge. It is still stale: the
// run takes the field sent once the open is over, whole. Many rounds, as the order is a race.
TEST(NetworkOpenDrain, ALineSentBeforeTheRunIsDroppedThoughSer2netSendsItAfterThePurge) {
  REQUIRE_SERVER(Ser2netServer::Available(), "ser2net");
  struct Case {
    const char* name;
    bool charDelay;
  };
  constexpr int kRounds = 15;
  for (const Case c : {Case{"ser2net's defaults", true}, Case{"chardelay off", false}}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(c.name).append(", round ").append(std::to_string(round)));
      PseudoTerminal device;
      device.Write("OLD\r");  // waits in the device until ser2net opens it and reads it
      WatchInputFlush(device.master());
      Ser2netServer server(device.slaveName(), Accepter::kRfc2217, {.charDelay = c.charDelay});
      ScanpipeProcess run({.arguments = {"COM1,CON"}, .environment = {{"SCANPIPE_COM1", server.url()}},
                           .standardOutput = StandardOutput::kPipe});
      ASSERT_TRUE(WaitUntilInputFlushed(device.master(), kPromptly));
      device.Write("12\r");
      EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
      EXPECT_EQ(run.piped(), "12\r\n");
    }
  }
}

// A device that never stops sending never leaves the server quiet after the purge: the open gives
// up on the quiet after its bound and takes the fields that come from then on.
TEST(NetworkOpenDrain, ADeviceThatNeverStopsSendingDoesNotHoldTheOpen) {
  REQUIRE_SERVER(Ser2netServer::Available(), "ser2net");
  PseudoTerminal device;
  Ser2netServer server(device.slaveName(), Accepter::kRfc2217);
  std::atomic<bool> sending = true;
  std::thread chatter([&] {
    while (sending) {
      device.Write("9\r");
      std::this_thread::sleep_for(5ms);
    }
  });
  ScanpipeProcess run({.arguments = {"COM1,CON"}, .environment = {{"SCANPIPE_COM1", server.url()}},
                       .standardOutput = StandardOutput::kPipe});
  const auto status = run.WaitForExit(3s);  // the open's bound and the run's moments
  sending = false;
  chatter.join();
  EXPECT_EQ(status, 0) << run.Screen();
  EXPECT_EQ(run.piped(), "9\r\n");
}

// A raw port has no purge: what the socket holds when the line is first set is dropped until the
// server has been quiet a moment (within a second), as the UART's drain drops a stale byte.
TEST(NetworkOpenDrain, ARawPortDropsWhatTheServerSentBeforeTheLineWasSet) {
  REQUIRE_SERVER(Ser2netServer::Available(), "ser2net");
  REQUIRE_SERVER(ProgramAvailable(kSocat), "socat");
  struct Case {
    const char* name;
    bool throughSocat;  // else ser2net with a banner
  };
  for (const Case c : {Case{"a line the device sent before the run, through socat", true},
                       Case{"ser2net's banner", false}}) {
    SCOPED_TRACE(c.name);
    PseudoTerminal device;
    std::optional<LoopbackServerProcess> socat;
    std::optional<Ser2netServer> ser2net;
    std::string url;
    if (c.throughSocat) {
      device.Write("OLD\r");  // waits in the device until socat opens it and reads it
      socat.emplace(std::vector<std::string>{kSocat, "TCP-LISTEN:{PORT},bind=127.0.0.1,reuseaddr",
                                             "FILE:" + device.slaveName() + ",raw,echo=0,clocal=1"});
      url = "socket://127.0.0.1:" + std::to_string(socat->port());
    } else {
      ser2net.emplace(device.slaveName(), Accepter::kRawTcp, Ser2netServer::Options{.banner = "port 7 ready\\r\\n"});
      url = ser2net->url();
    }
    ScanpipeProcess run({.arguments = {"COM1,CON"}, .environment = {{"SCANPIPE_COM1", url}},
                         .standardOutput = StandardOutput::kPipe});
    ASSERT_TRUE(WaitUntilServerOpened(device.slave(), kPromptly));
    std::this_thread::sleep_for(host::RawSocketDevice::kDrainBound + 500ms);
    device.Write("12\r");
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
    EXPECT_EQ(run.piped(), "12\r\n");
  }
}

TEST(NetworkOpenDrain, TheWrongKindOfPortSaysWhichToUse) {
  REQUIRE_SERVER(Ser2netServer::Available(), "ser2net");
  struct Case {
    const char* name;
    Accepter accepter;
    const char* scheme;
    const char* cause;
  };
  const Case cases[] = {
      {"socket:// to an RFC 2217 server", Accepter::kRfc2217, "socket://",
       "this server speaks telnet: use rfc2217://"},
      {"rfc2217:// to a raw port", Accepter::kRawTcp, "rfc2217://",
       "no telnet negotiation: if this is a raw TCP port, use socket://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal device;
    Ser2netServer server(device.slaveName(), c.accepter);
    const std::string url = c.scheme + std::string("127.0.0.1:") + std::to_string(server.port());
    ScanpipeProcess run({.arguments = {"COM1,CON"}, .environment = {{"SCANPIPE_COM1", url}},
                         .standardOutput = StandardOutput::kPipe});
    device.Write("9\r");  // whatever the device says, no field is taken from the wrong kind
    EXPECT_EQ(run.WaitForExit(), 68) << run.Screen();
    EXPECT_NE(run.Screen().find("COM1 is " + url + ": " + c.cause), std::string::npos) << run.Screen();
    EXPECT_EQ(run.piped(), "");
  }
}

}  // namespace
}  // namespace scanpipe::testing
