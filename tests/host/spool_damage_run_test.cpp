// A spool damaged in the middle, flushed by the real binary to a real Mosquitto: the bad record
// is named (segment, offset, seq), the valid ones after it are sent, and the flush ends with 3.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/host/spool/segment_name.h"
#include "platform/host/spool/spool.h"
#include "platform/host/spool/spool_record.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/field_collector.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

class SpoolDamageRunTest : public CaptureFixture {};

TEST_F(SpoolDamageRunTest, ABadMiddleRecordIsNamedTheOnesAfterItSentAndTheFlushEndsWith3) {
  REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto (Debian package mosquitto)");
  const std::filesystem::path spool = folder_ / "spool";
  std::size_t third = 0;
  {
    host::SpoolOpen open = host::Spool::Open(spool.string());
    ASSERT_TRUE(open.spool) << open.cause;
    for (int n = 1; n <= 5; ++n) {
      if (n == 3) third = open.spool->bytesHeld();
      ASSERT_TRUE(open.spool->Append({2026, 12, 24, 10, 15, 3, n, 60}, "field-" + std::to_string(n)));
    }
  }
  const std::filesystem::path segment = spool / host::SegmentName(1);
  {
    std::fstream bytes(segment, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(static_cast<std::streamoff>(third + host::kSpoolRecordHeader + 20));  // inside its time
    bytes.put('\x7F');
  }
  MosquittoBroker broker;
  FieldCollector collector(broker.port(), "scans/COM1");
  ASSERT_TRUE(collector.Online(kPromptly));
  ScanpipeProcess run(RunWith({"--publish", "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/scans/COM1",
                               "--spool", spool.string(), "--flush"}));
  EXPECT_EQ(run.WaitForExit(30s), 3) << errors();
  EXPECT_NE(errors().find("scanpipe: spool " + spool.string() + ": the record at offset " + std::to_string(third) + " of " +
                          host::SegmentName(1) + " (seq 3) is damaged: skipped, the records after it kept\n"),
            std::string::npos)
      << errors();
  EXPECT_NE(errors().find("1 record of the spool " + spool.string() + " was lost to damage"), std::string::npos) << errors();
  collector.RunFor(300ms);
  std::vector<std::uint64_t> seqs;
  for (const CollectedField& arrived : collector.arrivals()) seqs.push_back(arrived.seq);
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{1, 2, 4, 5}));
}

}  // namespace
}  // namespace scanpipe::testing
