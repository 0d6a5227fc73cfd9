// Each wedge's presence on a real Mosquitto, with the real binaries: a retained status a port
// keeps while it runs, offline from its last will when it is killed and from itself when it is
// stopped; and scanpipe-collect --status listing the fleet, one sorted line a wedge.

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collect/fleet_listing.h"
#include "platform/host/publish/mqtt_session.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/session_pump.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

std::string MachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// What a command prints on standard output, and its status.
std::string Output(const std::string& command, int& status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string text;
  char buffer[512];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
  status = WEXITSTATUS(::pclose(pipe));
  return text;
}

class PresenceTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto (Debian package mosquitto)");
    broker_ = std::make_unique<MosquittoBroker>();
  }
  // A wedge on COMn with a device and a spool of its own.
  std::unique_ptr<ScanpipeProcess> Wedge(int port, PseudoTerminal& device) {
    const std::string com = "COM" + std::to_string(port);
    ScanpipeRun run = RunWith({"--publish", "mqtt://127.0.0.1:" + std::to_string(broker_->port()) + "/scans/{host}/{port}",
                               "--spool", (folder_ / ("spool" + std::to_string(port))).string(), "-n", "0",
                               "-p", com + "=" + device.slaveName(), com + ",SCAN" + std::to_string(port) + ".TXT"});
    return std::make_unique<ScanpipeProcess>(run);
  }
  // The retained presences, by topic, as a new subscriber finds them.
  std::map<std::string, std::string> Presences() {
    host::MqttSessionSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker_->port();
    settings.clientId = "presence-reader";
    settings.cleanSession = true;
    settings.subscriptions = {"scanpipe-status/#"};
    host::MqttSession reader(settings);
    SessionPump pump;
    SessionRecord record;
    pump.Add(reader, record);
    pump.RunUntil([&] { return record.Count(host::SessionNotice::Kind::kSubscribed) == 1; }, 5s);
    pump.RunFor(300ms);
    std::map<std::string, std::string> presences;
    for (const host::ReceivedMessage& message : record.received) presences[message.topic] = message.payload;
    reader.Disconnect();
    return presences;
  }
  bool WaitForPresence(const std::string& topic, const std::string& holding) {
    for (int tries = 0; tries < 40; ++tries) {
      const auto presences = Presences();
      if (presences.count(topic) && presences.at(topic).find(holding) != std::string::npos) return true;
    }
    return false;
  }
  std::string Topic(int port) const { return "scanpipe-status/" + MachineName() + "/COM" + std::to_string(port); }

  std::unique_ptr<MosquittoBroker> broker_;
};

TEST_F(PresenceTest, ThreeWedgesOneKilledOneStoppedAndTheFleetListing) {
  PseudoTerminal devices[3];
  std::unique_ptr<ScanpipeProcess> wedges[3];
  for (int i = 0; i < 3; ++i) wedges[i] = Wedge(i + 1, devices[i]);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WaitForPresence(Topic(i + 1), R"("state":"online")")) << i << errors();
  ASSERT_TRUE(devices[0].WaitUntilClaimed(kPromptly) && WaitForLineAt9600(devices[0].slave()));
  devices[0].Write("F1\r");
  ASSERT_TRUE(WaitForPresence(Topic(1), R"("last_field":"20)")) << Presences()[Topic(1)];
  const std::string online = Presences()[Topic(1)];
  EXPECT_NE(online.find(R"({"state":"online","since":")"), std::string::npos) << online;
  EXPECT_NE(online.find(R"(,"spool":0,"last_field":")"), std::string::npos) << online;
  EXPECT_NE(online.find(R"(,"device_present":true})"), std::string::npos) << online;
  EXPECT_NE(Presences()[Topic(2)].find(R"("last_field":null)"), std::string::npos) << Presences()[Topic(2)];

  // Killed: the broker says it for the wedge, from its will. Stopped: the wedge says it.
  wedges[2]->Signal(SIGKILL);
  EXPECT_TRUE(WaitForPresence(Topic(3), R"({"state":"offline"})")) << Presences()[Topic(3)];
  wedges[1]->Signal(SIGTERM);
  EXPECT_EQ(wedges[1]->WaitForExit(), 0) << errors();
  EXPECT_TRUE(WaitForPresence(Topic(2), R"("state":"offline","since":")")) << Presences()[Topic(2)];

  int status = -1;
  const std::string listing =
      Output("'" SCANPIPE_COLLECT_BINARY "' --status mqtt://127.0.0.1:" + std::to_string(broker_->port()) + "/scanpipe-status/#", status);
  EXPECT_EQ(status, 0);
  const std::string host = MachineName();
  const std::vector<std::string> lines = {host + "/COM1  online   spool 0  last field ", host + "/COM2  offline  spool 0  no field yet",
                                          host + "/COM3  offline  no field yet"};
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = listing.find(line, at);
    EXPECT_NE(found, std::string::npos) << "\"" << line << "\" in order in:\n" << listing;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(listing.find(" s ago\n"), std::string::npos) << listing;
  wedges[0]->Signal(SIGTERM);
  EXPECT_EQ(wedges[0]->WaitForExit(), 0) << errors();
}

TEST(FleetListing, HowLongAgoAndTheTimesItReads) {
  struct Case {
    double seconds;
    const char* text;
  };
  for (const Case& c : {Case{0, "0 s"}, Case{59.9, "59 s"}, Case{60, "1 min"}, Case{250, "4 min 10 s"}, Case{3600, "1 h"},
                        Case{11'100, "3 h 5 min"}, Case{187'200, "2 d 4 h"}, Case{-3, "0 s"}}) {
    EXPECT_EQ(host::AgoText(c.seconds), c.text) << c.seconds;
  }
  EXPECT_DOUBLE_EQ(host::IsoSeconds("1970-01-01T01:00:01.250+01:00"), 1.25);
  EXPECT_DOUBLE_EQ(host::IsoSeconds("2026-12-24T10:15:03.123-02:30"), host::IsoSeconds("2026-12-24T12:45:03.123+00:00"));
  for (const char* bad : {"", "null", "2026-12-24 10:15:03.123+01:00", "2026-13-24T10:15:03.123+01:00", "2026-12-24T10:15:03+01:00"}) {
    EXPECT_LT(host::IsoSeconds(bad), 0) << bad;
  }
}

}  // namespace
}  // namespace scanpipe::testing
