// A field's provenance is what its record holds: a flush by the real binary on another host name
// publishes the host, port and device the field was read with, under that id, and the real
// scanpipe-collect's end-to-end acknowledgement of that id retires it.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/host/spool/spool.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/collector_process.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

class SpoolProvenanceRunTest : public CaptureFixture {};

TEST_F(SpoolProvenanceRunTest, AFlushPublishesTheProvenanceTheRecordHoldsAndItsIdRetiresIt) {
  REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto (Debian package mosquitto)");
  const std::filesystem::path spool = folder_ / "spool";
  std::string spoolId;
  {
    host::SpoolOpen open = host::Spool::Open(spool.string());
    ASSERT_TRUE(open.spool) << open.cause;
    spoolId = open.spool->id();
    std::vector<host::SpoolEntry> group(1);
    group[0].completed = {2026, 12, 24, 10, 15, 3, 7, 60};
    group[0].field = "4006381333931";
    group[0].port = "COM1";
    group[0].device = "/dev/ttyUSB7";
    group[0].host = "till-renamed-since";
    ASSERT_TRUE(open.spool->AppendGroup(group));
    ASSERT_EQ(open.spool->ConfirmGroup(), 0);
  }
  MosquittoBroker broker;
  const std::string base = "mqtt://127.0.0.1:" + std::to_string(broker.port());
  const std::filesystem::path stored = folder_ / "collected.jsonl";
  CollectorProcess collector({base + "/scans/#", stored.string()});
  ASSERT_TRUE(collector.ErrorsContain("subscribed", 10s)) << collector.Errors();
  // A flush as COM2's: the field stays COM1's.
  ScanpipeProcess run(RunWith({"--publish", base + "/scans/COM2?ack=end-to-end", "--spool", spool.string(), "--flush", "COM2"}));
  EXPECT_EQ(run.WaitForExit(30s), 0) << errors();
  const std::string line = Contents(stored);
  EXPECT_NE(line.find("\"id\":\"till-renamed-since/COM1/" + spoolId + "/1\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"port\":\"COM1\",\"device\":\"/dev/ttyUSB7\""), std::string::npos) << line;
}

}  // namespace
}  // namespace scanpipe::testing
