// 100,000 fields through `-n 0 --publish ...?ack=end-to-end` with the broker killed (SIGKILL)
// and started again three times, for each broker: Mosquitto, RabbitMQ's MQTT plugin and a
// 3-node NATS JetStream cluster (the publisher on one node, the collector on another), once with
// all three nodes killed at once, as one broker is, and once with only the publisher's node, the
// crash a cluster is there to survive. Every id at the collector once after de-duplication, and
// every field in the file.

#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/compare/child.h"
#include "bench/compare/figures.h"
#include "bench/compare/numbered_records.h"
#include "bench/compare/statistics.h"
#include "bench/compare/table.h"
#include "tests/host/support/field_collector.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/other_brokers.h"
#include "tests/host/support/pseudo_terminal.h"

namespace bench {

using scanpipe::testing::FieldCollector;
using scanpipe::testing::MosquittoBroker;
using scanpipe::testing::NatsCluster;
using scanpipe::testing::PseudoTerminal;
using scanpipe::testing::RabbitMqBroker;
using namespace std::chrono_literals;

namespace {

constexpr int kRecords = 100'000;
constexpr int kBrokerKills = 3;
constexpr auto kLimit = std::chrono::seconds(300);
constexpr const char* kTopic = "bench/COM1";

std::size_t LinesIn(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// One broker of the run: where the capture publishes, where the collector subscribes, and its kill.
class KilledBroker {
 public:
  virtual ~KilledBroker() = default;
  virtual std::uint16_t publisherPort() const = 0;
  virtual std::uint16_t collectorPort() const { return publisherPort(); }
  virtual void Kill() = 0;
  virtual void Start() = 0;
};

class Mosquitto : public KilledBroker {
 public:
  // What the manual gives: no bound on the collector's queue, and end to end for what a killed
  // broker loses (saving at every change only slows the broker down).
  Mosquitto() : broker_(Options()) {}
  std::uint16_t publisherPort() const override { return broker_.port(); }
  void Kill() override { broker_.Kill(); }
  void Start() override { broker_.Start(); }

 private:
  static MosquittoBroker::Options Options() {
    MosquittoBroker::Options options;
    options.settings = {"max_queued_messages 0"};
    return options;
  }
  MosquittoBroker broker_;
};

class RabbitMq : public KilledBroker {
 public:
  std::uint16_t publisherPort() const override { return broker_.port(); }
  void Kill() override { broker_.Kill(); }
  void Start() override { broker_.Start(); }

 private:
  RabbitMqBroker broker_;
};

class Nats : public KilledBroker {
 public:
  std::uint16_t publisherPort() const override { return cluster_.port(0); }
  std::uint16_t collectorPort() const override { return cluster_.port(1); }
  void Kill() override {
    for (int node = 0; node < 3; ++node) cluster_.Kill(node);
  }
  void Start() override {
    for (int node = 0; node < 3; ++node) cluster_.Start(node);
  }

 protected:
  NatsCluster cluster_;
};

class NatsPublishersNode : public Nats {
 public:
  void Kill() override { cluster_.Kill(0); }
  void Start() override { cluster_.Start(0); }
};

// The run: what arrived, as one cell; the verdict beside it.
std::string Run(const Setting& setting, const std::string& folder, KilledBroker& broker, std::string& verdict) {
  FieldCollector collector(
      broker.collectorPort(), kTopic,
      [](const std::vector<scanpipe::testing::CollectedField>& taken) {
        std::string ids;
        for (const auto& field : taken) ids.append(field.id).append("\n");
        return ids;
      },
      "bench-collector");
  verdict = "NO";
  if (!collector.Online(20'000ms)) return "collector did not subscribe";
  PseudoTerminal line{PseudoTerminal::Settings::kAsMade};
  std::filesystem::remove(folder + "/SCAN.TXT");
  std::filesystem::remove_all(folder + "/spool-long");
  ChildSetup child;
  child.argv = {setting.programs.scanpipe, "--publish",
                "mqtt://127.0.0.1:" + std::to_string(broker.publisherPort()) + "/" + kTopic + "?ack=end-to-end",
                "--spool", folder + "/spool-long", "-n", "0", "COM1,scan.txt"};
  child.environment = {"SCANPIPE_COM1=" + line.slaveName()};
  child.folder = folder;
  const pid_t pid = StartChild(child);
  if (!line.WaitForSpeed(B9600, 10'000ms)) {
    ::kill(pid, SIGKILL);
    WaitChild(pid);
    return "the run did not start";
  }
  const auto start = Clock::now();
  constexpr int kChunk = 1000;
  int kills = 0;
  for (int first = 1; first <= kRecords; first += kChunk) {
    line.Write(NumberedRecords(first, first + kChunk - 1));
    collector.RunFor(5ms);
    const int sent = first + kChunk - 1;
    if (kills < kBrokerKills && sent == (kills + 1) * kRecords / (kBrokerKills + 1)) {
      broker.Kill();
      line.Write(NumberedRecords(sent + 1, sent + kChunk));
      first += kChunk;
      broker.Start();
      ++kills;
    }
  }
  const bool all = collector.RunUntilDistinct(kRecords, std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
  const double seconds = Milliseconds(Clock::now() - start) / 1000;
  collector.RunFor(1000ms);
  ::kill(pid, SIGTERM);
  WaitChild(pid);
  const std::vector<std::uint64_t> first = collector.FirstArrivals();
  std::vector<std::uint64_t> sorted = first;
  std::sort(sorted.begin(), sorted.end());
  const bool eachOnce = sorted == scanpipe::testing::Seqs(1, kRecords);
  const bool inOrder = first == scanpipe::testing::Seqs(1, kRecords);
  const std::size_t duplicates = collector.arrivals().size() - first.size();
  const std::size_t lines = LinesIn(folder + "/SCAN.TXT");
  // Re-sent after a kill, a field may come after newer ones: its seq gives the order back.
  verdict = Met(all && eachOnce && lines == kRecords);
  char cell[200];
  std::snprintf(cell, sizeof cell, "%zu of %d ids, %s, %zu duplicates, %zu lines in the file, %d broker kills, %.1f s", first.size(), kRecords,
                inOrder ? "in order" : "NOT in order", duplicates, lines, kills, seconds);
  return cell;
}

template <typename Broker>
void AddKillRun(const Setting& setting, Table& table, const char* name, bool available, const char* package) {
  if (!available) {
    table.Note(std::string(name) + ": " + package + " is not installed, the broker-kill run not measured");
    return;
  }
  std::string verdict;
  std::string cell;
  try {
    Broker broker;
    cell = Run(setting, setting.folders.disk, broker, verdict);
  } catch (const std::exception& error) {
    cell = std::string("FAILED: ") + error.what();
    verdict = Met(false);
  }
  table.Add({std::to_string(kRecords) + " fields, -n 0 --publish ?ack=end-to-end, " + name + " killed and started 3 times", cell, "-", "-",
             "every id once (seq gives the order)", verdict});
}

}  // namespace

void MeasureBrokerKills(const Setting& setting, Table& table) {
  AddKillRun<Mosquitto>(setting, table, "Mosquitto", MosquittoBroker::Available(), "mosquitto");
  AddKillRun<RabbitMq>(setting, table, "RabbitMQ (MQTT plugin)", RabbitMqBroker::Available(), "rabbitmq-server (as root)");
  AddKillRun<Nats>(setting, table, "a 3-node NATS JetStream cluster (every node)", NatsCluster::Available(), "nats-server");
  AddKillRun<NatsPublishersNode>(setting, table, "the publisher's node of a 3-node NATS JetStream cluster", NatsCluster::Available(), "nats-server");
}

}  // namespace bench
