// -r over a network port whose server, a real ser2net on loopback, is stopped (or killed) and
// started again during a capture: every field sent before it went and after it came back is
// written once, nothing the device sent while it was away is, one line says it went and one
// that it is back, and the capture still ends cleanly at SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/host/network/raw_socket_device.h"
#include "tests/host/support/busy_cores.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/ser2net_server.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;
using Accepter = Ser2netServer::Accepter;

// `count` fields named after `prefix`, each ended by CR LF.
std::string Fields(const char* prefix, int count) {
  std::string fields;
  char field[32];
  for (int n = 0; n < count; ++n) {
    std::snprintf(field, sizeof field, "%s%04d\r\n", prefix, n);
    fields += field;
  }
  return fields;
}

class CaptureServerRestartTest : public CaptureFixture {
 protected:
  bool WaitUntilSaid(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (errors().find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    return errors().find(line) != std::string::npos;
  }

  // Until the client's port open through the server is complete, so that what the device sends
  // from now on is the run's: an RFC 2217 client purges the device's input (seen in packet mode);
  // a raw client cannot, so there it is the server's open of the device and the drain after it.
  bool WaitUntilPortOpen(Accepter accepter) const {
    if (accepter == Accepter::kRfc2217) return WaitUntilInputFlushed(device_.master(), kPromptly);
    if (!WaitUntilServerOpened(device_.slave(), kPromptly)) return false;
    std::this_thread::sleep_for(host::RawSocketDevice::kDrainBound + 500ms);
    return true;
  }
  // Before the server opens the device (again): its open is seen anew when it sets CLOCAL, and
  // the client's purge by an event that comes after it.
  void ForgetServersOpen() {
    device_.Discard();
    termios settings{};
    ::tcgetattr(device_.slave(), &settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    ::tcsetattr(device_.slave(), TCSANOW, &settings);
  }

  void CaptureAcrossARestart(Accepter accepter, bool killed) {
    if (accepter == Accepter::kRfc2217) WatchInputFlush(device_.master());
    ForgetServersOpen();
    // ser2net answers a purge before it sends what it read from the device just before it, held
    // to fill a packet: without the hold what the device queued while the server was away is
    // the purge's for sure.
    Ser2netServer server(device_.slaveName(), accepter, {.charDelay = accepter != Accepter::kRfc2217});
    ScanpipeRun arguments = RunWith({"-r", "-n", "0", "COM1,scan.txt"});
    arguments.environment = {{"SCANPIPE_COM1", server.url()}};
    ScanpipeProcess run(arguments);
    ASSERT_TRUE(WaitUntilPortOpen(accepter));
    const std::string before = Fields("B", 300);
    device_.Write(before);
    ASSERT_TRUE(WaitUntilFileHolds(before)) << File().size() << " of " << before.size() << " bytes";

    if (killed) {
      server.Kill();
    } else {
      server.Stop();
    }
    ASSERT_TRUE(WaitUntilSaid("scanpipe: COM1 went away: waiting for it to come back\n")) << errors();
    // Sent while no one served the device: not the run's.
    device_.Write("GONE1\r\nGONE2\r\n");
    ForgetServersOpen();
    server.Start();
    ASSERT_TRUE(WaitUntilSaid("scanpipe: COM1 is back\n")) << errors();
    ASSERT_TRUE(WaitUntilPortOpen(accepter));
    const std::string after = Fields("A", 300);
    device_.Write(after);
    ASSERT_TRUE(WaitUntilFileHolds(before + after)) << ::testing::PrintToString(File().substr(before.size()));

    run.Signal(SIGTERM);
    EXPECT_EQ(run.WaitForExit(), 0) << errors();
    EXPECT_EQ(File(), before + after);
    EXPECT_EQ(errors(),
              "scanpipe: COM1 went away: waiting for it to come back\n"
              "scanpipe: COM1 is back\n");
  }
};

struct Restart {
  const char* name;
  Accepter accepter;
  bool killed;  // SIGKILL, as a crash; else SIGTERM, as its service manager stops it
};
constexpr Restart kRestarts[] = {
    {"rfc2217, stopped", Accepter::kRfc2217, false},
    {"rfc2217, killed", Accepter::kRfc2217, true},
    {"raw socket, stopped", Accepter::kRawTcp, false},
};

TEST_F(CaptureServerRestartTest, EveryFieldBeforeTheStopAndAfterTheStartIsWrittenOnceAndNoneSentMeanwhile) {
  REQUIRE_SERVER(Ser2netServer::Available(), "ser2net");
  for (const Restart& restart : kRestarts) {
    SCOPED_TRACE(restart.name);
    CaptureAcrossARestart(restart.accepter, restart.killed);
    if (HasFatalFailure()) return;
  }
}

TEST_F(CaptureServerRestartTest, UnderLoadTooRoundAfterRound) {
  REQUIRE_SERVER(Ser2netServer::Available(), "ser2net");
  BusyCores load;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    CaptureAcrossARestart(Accepter::kRfc2217, round % 2 == 1);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace scanpipe::testing
