// The capture killed at random instants while fields come every few milliseconds, started again
// on the same spool and destination each round, then flushed: the destination (-a) and the real
// scanpipe-collect's FILE hold the same fields, each once, behind each broker (Mosquitto,
// RabbitMQ's MQTT plugin, a NATS JetStream cluster with the publisher and the collector on
// different nodes) and each acknowledgement mode. Rounds: SCANPIPE_KILL_ROUNDS (20 unless set;
// bench/kill_loop.sh runs 200), under a spinner on every core when SCANPIPE_KILL_LOAD is set;
// each parameter prints its table row.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "tests/host/support/busy_cores.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/collector_process.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/other_brokers.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

enum class Broker { kMosquitto, kRabbitMq, kNats };

struct AckCase {
  const char* name;
  const char* query;  // the URL's acknowledgement mode; none: the default
};

using KillLoopCase = std::tuple<Broker, AckCase>;

const char* NameOf(Broker broker) {
  switch (broker) {
    case Broker::kMosquitto: return "mosquitto";
    case Broker::kRabbitMq: return "rabbitmq";
    case Broker::kNats: return "nats";
  }
  return "?";
}

// The broker of a case, running for the test's length: the port the capture publishes to and
// the one the collector subscribes on.
class RunningBroker {
 public:
  explicit RunningBroker(Broker broker) {
    switch (broker) {
      case Broker::kMosquitto:
        publisherPort_ = collectorPort_ = mosquitto_.emplace().port();
        break;
      case Broker::kRabbitMq:
        publisherPort_ = collectorPort_ = rabbit_.emplace().port();
        break;
      case Broker::kNats:
        nats_.emplace();
        publisherPort_ = nats_->port(0);
        collectorPort_ = nats_->port(1);
        break;
    }
  }
  std::uint16_t publisherPort() const { return publisherPort_; }
  std::uint16_t collectorPort() const { return collectorPort_; }

 private:
  std::optional<MosquittoBroker> mosquitto_;
  std::optional<RabbitMqBroker> rabbit_;
  std::optional<NatsCluster> nats_;
  std::uint16_t publisherPort_ = 0;
  std::uint16_t collectorPort_ = 0;
};

class PublishKillLoopTest : public CaptureFixture, public ::testing::WithParamInterface<KillLoopCase> {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    switch (std::get<Broker>(GetParam())) {
      case Broker::kMosquitto: REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto (Debian package mosquitto)"); break;
      case Broker::kRabbitMq: REQUIRE_SERVER(RabbitMqBroker::Available(), "rabbitmq-server (as root)"); break;
      case Broker::kNats: REQUIRE_SERVER(NatsCluster::Available(), "nats-server"); break;
    }
  }
  static int Rounds() {
    const char* rounds = std::getenv("SCANPIPE_KILL_ROUNDS");
    return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 20;
  }
};

// The destination's lines, each once or more: field -> how often.
std::map<std::string, int> Count(const std::vector<std::string>& fields) {
  std::map<std::string, int> counts;
  for (const std::string& field : fields) ++counts[field];
  return counts;
}

std::vector<std::string> DestinationFields(const std::string& text) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) fields.push_back(line);
  }
  return fields;
}

// The "field" of each line of the collector's FILE (the fields here need no JSON escape).
std::vector<std::string> CollectedFields(const std::filesystem::path& file) {
  std::vector<std::string> fields;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("\"field\":\"");
    if (at == std::string::npos) continue;
    const std::size_t from = at + 9;
    fields.push_back(line.substr(from, line.find('"', from) - from));
  }
  return fields;
}

TEST_P(PublishKillLoopTest, TheDestinationAndTheCollectorHoldTheSameFields) {
  std::optional<BusyCores> load;
  if (std::getenv("SCANPIPE_KILL_LOAD") != nullptr) load.emplace();
  const auto& [which, ack] = GetParam();
  RunningBroker broker(which);
  const std::string base = "mqtt://127.0.0.1:" + std::to_string(broker.publisherPort()) + "/scans/COM1";
  const std::filesystem::path stored = folder_ / "collected.jsonl";
  CollectorProcess collector({"mqtt://127.0.0.1:" + std::to_string(broker.collectorPort()) + "/scans/#", stored.string()});
  ASSERT_TRUE(collector.ErrorsContain("subscribed", 20s)) << collector.Errors();
  const std::string url = base + ack.query;
  const std::string spool = (folder_ / "spool").string();
  std::mt19937 random(std::random_device{}());
  const int rounds = Rounds();
  int sent = 0;
  for (int round = 1; round <= rounds && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScanpipeProcess run(RunWith({"--publish", url, "--spool", spool, "-n", "0", "-a", "COM1,SCAN.TXT"}));
    ASSERT_TRUE(WaitUntilReady()) << errors();
    // A field every 1-4 ms, some in bursts of a few; the kill at a random instant among them.
    const auto killAt = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 150'000);
    while (std::chrono::steady_clock::now() < killAt) {
      std::string burst;
      // Appended piece by piece: g++ 12 at -O3 takes "R" + a temporary for an overlapping copy.
      for (unsigned n = random() % 3; n < 3; ++n) burst.append("R").append(std::to_string(round)).append("-").append(std::to_string(++sent)).append("\r");
      device_.Write(burst);
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 3000));
    }
    run.Signal(SIGKILL);
    run.WaitForExit();
    // A killed run cannot take its exclusive hold off the line; a plain user's next run needs it off.
    ::ioctl(device_.slave(), TIOCNXCL);
  }
  std::optional<int> flushed;
  for (int attempt = 0; attempt < 5 && flushed != 0; ++attempt) {
    // Bounded at 20 s without an acknowledgement: a loaded three-node cluster passes the
    // default 5 s with hundreds of fields waiting.
    ScanpipeProcess flush(RunWith({"--publish", url, "--spool", spool, "--flush", "--timeout", "20"}));
    flushed = flush.WaitForExit(60s);
  }
  EXPECT_EQ(flushed, 0) << errors();
  const std::map<std::string, int> written = Count(DestinationFields(File()));
  std::map<std::string, int> collected;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    collected = Count(CollectedFields(stored));
    if (collected.size() >= written.size()) break;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(200ms);
  collected = Count(CollectedFields(stored));
  int missing = 0, extra = 0, duplicates = 0;
  std::string examples;
  for (const auto& [field, times] : written) {
    if (times > 1) ++duplicates;
    if (collected.count(field) == 0 && ++missing <= 5) examples += " missing " + field;
  }
  for (const auto& [field, times] : collected) {
    if (times > 1) ++duplicates;
    if (written.count(field) == 0 && ++extra <= 5) examples += " not in the destination " + field;
  }
  std::printf("kill loop | %-9s | %-10s | %d rounds | %zu in the destination | %zu at the collector | "
              "%d missing | %d not in the destination | %d duplicates\n",
              NameOf(which), ack.name, rounds, written.size(), collected.size(), missing, extra, duplicates);
  EXPECT_GT(written.size(), 0u);
  EXPECT_EQ(missing, 0) << examples;
  EXPECT_EQ(extra, 0) << examples;
  EXPECT_EQ(duplicates, 0) << examples;
}

// Named broker_ack ("nats_endtoend"): bench/kill_loop.sh picks a broker by that prefix.
INSTANTIATE_TEST_SUITE_P(BrokerAck, PublishKillLoopTest,
                         ::testing::Combine(::testing::Values(Broker::kMosquitto, Broker::kRabbitMq, Broker::kNats),
                                            ::testing::Values(AckCase{"broker", "?ack=broker"}, AckCase{"end-to-end", "?ack=end-to-end"},
                                                              AckCase{"auto", ""})),
                         [](const ::testing::TestParamInfo<KillLoopCase>& info) {
                           std::string name = std::string(NameOf(std::get<Broker>(info.param))) + "_" + std::get<AckCase>(info.param).name;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
}  // namespace scanpipe::testing
