// The collector's rows a second into a PostgreSQL table (a cluster of the bench's own, fsync on,
// so a commit is durable as the file's fsync is) beside its lines a second into a file: the
// same 20,000 fields published to a local Mosquitto, timed from the first publish until the
// collector has acknowledged the last id.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/compare/child.h"
#include "bench/compare/figures.h"
#include "bench/compare/statistics.h"
#include "bench/compare/table.h"
#include "platform/host/publish/mqtt_session.h"
#include "tests/host/support/collector_process.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/postgres_server.h"
#include "tests/host/support/session_pump.h"

namespace bench {

using scanpipe::host::MqttSession;
using scanpipe::host::MqttSessionSettings;
using scanpipe::testing::CollectorProcess;
using scanpipe::testing::MosquittoBroker;
using scanpipe::testing::PostgresServer;
using scanpipe::testing::SessionPump;
using scanpipe::testing::SessionRecord;
using namespace std::chrono_literals;

namespace {

constexpr int kFields = 20'000;
constexpr const char* kTopic = "bench/till-1/COM1";

std::string Message(int n) {
  char text[200];
  std::snprintf(text, sizeof text,
                R"({"id":"till-1/COM1/b/%d","seq":%d,"time":"2026-12-24T10:15:03.123+01:00","port":"COM1","device":"/dev/ttyUSB0","field":"%013d"})",
                n, n, n);
  return text;
}

MqttSessionSettings Settings(std::uint16_t port, const std::string& clientId) {
  MqttSessionSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.clientId = clientId;
  settings.window = 256;
  return settings;
}

// Fields a second from the first publish to the last id acknowledged; 0 when not all came.
double FieldsPerSecond(const std::string& target) {
  MosquittoBroker::Options options;
  options.settings = {"max_queued_messages 0", "max_inflight_messages 0"};
  MosquittoBroker broker(options);
  MqttSession publisher(Settings(broker.port(), "bench-publisher"));
  MqttSessionSettings reader = Settings(broker.port(), "bench-acks");
  reader.subscriptions = {"bench/+/+/ack"};
  MqttSession acks(reader);
  SessionRecord published, acked;
  SessionPump pump;
  pump.Add(publisher, published);
  pump.Add(acks, acked);
  if (!pump.RunUntil([&] { return acked.Count(scanpipe::host::SessionNotice::Kind::kSubscribed) == 1; }, 10s)) return 0;
  CollectorProcess collector({"mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/bench/#", target});
  if (!collector.ErrorsContain("subscribed", 10s)) return 0;
  std::set<std::string> ids;
  std::size_t seen = 0;
  const auto count = [&] {
    for (; seen < acked.received.size(); ++seen) {
      std::istringstream lines(acked.received[seen].payload);
      for (std::string id; std::getline(lines, id);) ids.insert(id);
    }
    return ids.size();
  };
  const auto start = Clock::now();
  std::uint16_t packetId = 0;
  for (int n = 1; n <= kFields; ++n) {
    packetId = static_cast<std::uint16_t>(packetId % 65'000 + 1);
    while (!publisher.Publish(kTopic, Message(n), packetId)) pump.RunFor(1ms);
    if (n % 200 == 0) pump.RunFor(0ms);
  }
  if (!pump.RunUntil([&] { return count() == static_cast<std::size_t>(kFields); }, 120s)) return 0;
  const double seconds = Milliseconds(Clock::now() - start) / 1000;
  collector.Stop();
  return kFields / seconds;
}

}  // namespace

void MeasureCollectRate(const Setting& setting, Table& table) {
  if (!MosquittoBroker::Available()) {
    table.Note("collector: mosquitto is not installed, not measured");
    return;
  }
  if (const auto missing = PostgresServer::Unavailable()) {
    table.Note("collector into PostgreSQL: " + *missing + " is not installed, not measured");
    return;
  }
  const std::string file = setting.folders.disk + "/collected.jsonl";
  std::vector<double> toFile, toTable;
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(file);
    toFile.push_back(FieldsPerSecond(file));
    PostgresServer database(/*durable=*/true);
    toTable.push_back(FieldsPerSecond(database.url()));
  }
  const double tableRate = SpreadOf(toTable).median;
  const double fileRate = SpreadOf(toFile).median;
  char tableCell[64], fileCell[64];
  std::snprintf(tableCell, sizeof tableCell, "%.0f rows/s", tableRate);
  std::snprintf(fileCell, sizeof fileCell, "%.0f lines/s", fileRate);
  table.Add({"scanpipe-collect, " + std::to_string(kFields) + " fields into PostgreSQL (fsync on) vs into FILE", tableCell,
             fileCell, fileRate > 0 ? Ratio(tableRate / fileRate) : "-", "-", "-"});
}

}  // namespace bench
