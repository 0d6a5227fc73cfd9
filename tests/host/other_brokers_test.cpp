// Publishing through brokers other than Mosquitto, with the real scanpipe and scanpipe-collect:
// RabbitMQ's MQTT plugin, which hands retained messages only to a subscriber of their very topic,
// and a NATS JetStream cluster through its MQTT listeners, one node of which is killed while
// fields go through it. Each skips where its server is missing (see README's table).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collect/field_id.h"
#include "tests/host/support/collector_process.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/other_brokers.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;
using testing::CollectorProcess;
using testing::ScanpipeProcess;

class OtherBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-other-broker-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    spool_ = (folder_ / "spool").string();
    file_ = (folder_ / "fields.jsonl").string();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void Spool(int count) {
    std::string command = "'" SCANPIPE_SPOOL_APPENDER_BINARY "' '" + spool_ + "'";
    for (int n = 1; n <= count; ++n) command += " f" + std::to_string(n);
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0);
  }
  // A --flush of the spool to the broker at `port`: its exit status, its standard error in errors_.
  std::optional<int> Flush(std::uint16_t port, const std::string& query = "", const char* timeout = "10") {
    const std::filesystem::path errors = folder_ / "errors.txt";
    std::ofstream(errors).close();
    ScanpipeProcess run({.arguments = {"--publish", "mqtt://127.0.0.1:" + std::to_string(port) + "/scans/{host}/COM1" + query, "--spool",
                                       spool_, "--flush", "--timeout", timeout},
                         .standardErrorFile = errors});
    const std::optional<int> status = run.WaitForExit(60s);
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    errors_ = text.str();
    return status;
  }
  // The seqs in the collector's file, each with how often.
  std::multiset<std::string> Stored() const {
    std::ifstream in(file_);
    std::multiset<std::string> ids;
    for (std::string line; std::getline(in, line);) {
      if (const auto id = FieldId(line)) ids.insert(id->substr(id->rfind('/') + 1));
    }
    return ids;
  }
  static std::multiset<std::string> Seqs(int count) {
    std::multiset<std::string> seqs;
    for (int n = 1; n <= count; ++n) seqs.insert(std::to_string(n));
    return seqs;
  }

  std::filesystem::path folder_;
  std::string spool_;
  std::string file_;
  std::string errors_;
};

// ack=auto learns of the collector through RabbitMQ too, and its acknowledgements retire the
// fields: the spool is empty, the file holds each once.
TEST_F(OtherBrokerTest, RabbitMqCarriesTheAnnouncementTheFieldsAndTheirAcknowledgements) {
  REQUIRE_SERVER(testing::RabbitMqBroker::Available(), "rabbitmq-server (as root)");
  testing::RabbitMqBroker rabbit;
  CollectorProcess collector({"mqtt://127.0.0.1:" + std::to_string(rabbit.port()) + "/scans/#", file_});
  ASSERT_TRUE(collector.ErrorsContain("subscribed", 20s)) << collector.Errors();
  Spool(20);
  EXPECT_EQ(Flush(rabbit.port()), 0) << errors_;
  EXPECT_NE(errors_.find("a collector stores scans/#: from now on"), std::string::npos) << errors_;
  Spool(10);  // seqs 21 to 30, retired end to end only
  EXPECT_EQ(Flush(rabbit.port()), 0) << errors_;
  EXPECT_NE(errors_.find("acknowledgement: end to end"), std::string::npos) << errors_;
  EXPECT_EQ(Stored(), Seqs(30));
  EXPECT_EQ(collector.Stop(), 0);
}

// The publisher's node killed under it and started again: end to end, every field reaches the
// collector on another node, once.
TEST_F(OtherBrokerTest, NatsClusterLosesNothingWhenThePublishersNodeIsKilled) {
  REQUIRE_SERVER(testing::NatsCluster::Available(), "nats-server");
  testing::NatsCluster cluster;
  CollectorProcess collector({"mqtt://127.0.0.1:" + std::to_string(cluster.port(1)) + "/scans/#", file_});
  ASSERT_TRUE(collector.ErrorsContain("subscribed", 20s)) << collector.Errors();
  Spool(400);
  {
    const std::filesystem::path errors = folder_ / "errors.txt";
    std::ofstream(errors).close();
    ScanpipeProcess run({.arguments = {"--publish", "mqtt://127.0.0.1:" + std::to_string(cluster.port(0)) + "/scans/{host}/COM1?ack=end-to-end",
                                       "--spool", spool_, "--flush", "--timeout", "30"},
                         .standardErrorFile = errors});
    // Killed once the first fields are through.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Stored().size() < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    cluster.Kill(0);
    std::this_thread::sleep_for(1s);
    cluster.Start(0);
    EXPECT_EQ(run.WaitForExit(90s), 0);
  }
  EXPECT_EQ(Stored(), Seqs(400));
  EXPECT_EQ(collector.Stop(), 0);
}

}  // namespace
}  // namespace scanpipe::host
