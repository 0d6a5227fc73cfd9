// What a network port holds when it is first programmed: stale input is dropped as a UART's
// drain drops it, but a server that never confirms the drain must not leave the port deaf.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/host/support/line_speed.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/ser2net_server.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGensiot = "/usr/bin/gensiot";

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

}  // namespace
}  // namespace scanpipe::testing
