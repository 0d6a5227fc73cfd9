// The metrics file with the real binary: Prometheus' text format as a strict reader takes it
// (names, labels and their escapes, HELP and TYPE once and before the samples, counters in
// _total), there before the port is open, following the fields, published and acknowledged
// counts with a broker, its last word at the end; a reader never finds it torn.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/run_metrics.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

struct Sample {
  std::map<std::string, std::string> labels;
  double value = 0;
};

// The file's samples by name; an empty map with `error` set at the first thing the format does
// not allow.
std::map<std::string, Sample> ParseStrictly(const std::string& text, std::string& error) {
  static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \S.*)");
  static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge))");
  static const std::regex sample(R"(([a-zA-Z_:][a-zA-Z0-9_:]*)\{(.*)\} (-?[0-9]+(\.[0-9]+)?))");
  static const std::regex label(R"(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\[\\"n])*)\"(,|$))");
  std::map<std::string, Sample> samples;
  std::set<std::string> helped;
  std::map<std::string, std::string> typed;
  if (text.empty() || !text.ends_with('\n')) {
    error = "not ended by a line end: " + text;
    return {};
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, help)) {
      if (!helped.insert(match[1]).second || samples.count(match[1])) error = "HELP twice or late: " + line;
    } else if (std::regex_match(line, match, type)) {
      if (typed.count(match[1]) || samples.count(match[1])) error = "TYPE twice or late: " + line;
      typed[match[1]] = match[2];
      if (match[2] == "counter" && !std::string(match[1]).ends_with("_total")) error = "a counter without _total: " + line;
    } else if (std::regex_match(line, match, sample)) {
      const std::string name = match[1];
      if (!typed.count(name) || samples.count(name)) error = "a sample without its TYPE, or twice: " + line;
      Sample& got = samples[name];
      got.value = std::stod(match[3]);
      std::string labels = match[2];
      for (std::smatch pair; !labels.empty(); labels = pair.suffix()) {
        if (!std::regex_search(labels, pair, label, std::regex_constants::match_continuous)) {
          error = "a label the format does not allow: " + line;
          break;
        }
        got.labels[pair[1]] = pair[2];
      }
    } else {
      error = "a line the format does not allow: " + line;
    }
    if (!error.empty()) return {};
  }
  return samples;
}

class MetricsFileTest : public CaptureFixture {
 protected:
  std::string MetricsFile() const { return (folder_ / "scanpipe.prom").string(); }
  std::map<std::string, Sample> Metrics() {
    std::string error;
    std::map<std::string, Sample> samples = ParseStrictly(Contents(MetricsFile()), error);
    EXPECT_EQ(error, "");
    return samples;
  }
  // Until `name` has `value`, within the bound.
  bool WaitFor(const std::string& name, double value, std::chrono::milliseconds bound = kPromptly) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string error;
      const auto samples = ParseStrictly(Contents(MetricsFile()), error);
      if (samples.count(name) && samples.at(name).value == value) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST(MetricsText, LabelsAreEscapedAsTheFormatWantsAndTheTextReadsStrictly) {
  app::RunMetrics metrics;
  metrics.port = "COM1";
  metrics.device = "/dev/odd\"name\\with\nbreak";
  metrics.lastField = 1'798'000'000.25;
  metrics.publishing.emplace();
  std::string error;
  const auto samples = ParseStrictly(app::MetricsText(metrics), error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(samples.at("scanpipe_fields_written_total").labels.at("device"), "/dev/odd\\\"name\\\\with\\nbreak");
  EXPECT_DOUBLE_EQ(samples.at("scanpipe_last_field_timestamp_seconds").value, 1'798'000'000.25);
  for (const char* name : {"scanpipe_device_present", "scanpipe_device_reconnects_total", "scanpipe_fields_published_total", "scanpipe_fields_acknowledged_total", "scanpipe_spool_entries",
                           "scanpipe_spool_bytes", "scanpipe_broker_reconnects_total", "scanpipe_ready"}) {
    EXPECT_EQ(samples.count(name), 1u) << name;
  }
}

TEST_F(MetricsFileTest, ThereBeforeThePortFollowsTheFieldsAndHasTheLastWordAtTheEnd) {
  ScanpipeProcess run(RunWith({"--metrics", MetricsFile(), "-n", "0", "COM1,SCAN.TXT"}));
  ASSERT_TRUE(Ready(run));
  ASSERT_TRUE(WaitFor("scanpipe_ready", 1)) << Contents(MetricsFile());
  auto samples = Metrics();
  EXPECT_EQ(samples.at("scanpipe_fields_written_total").value, 0);
  EXPECT_EQ(samples.count("scanpipe_last_field_timestamp_seconds"), 0u) << "a last field before any";
  EXPECT_EQ(samples.count("scanpipe_spool_entries"), 0u) << "a spool without --publish";
  EXPECT_EQ(samples.at("scanpipe_ready").labels, (std::map<std::string, std::string>{{"port", "COM1"}, {"device", device_.slaveName()}}));
  device_.Write("12\r34\r");
  ASSERT_TRUE(WaitFor("scanpipe_fields_written_total", 2)) << Contents(MetricsFile());
  const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch()).count()) / 1000.0;
  EXPECT_NEAR(Metrics().at("scanpipe_last_field_timestamp_seconds").value, now, 5.0);
  // At most once a second: a third field right after the file changed waits for the next look.
  device_.Write("56\r");
  EXPECT_TRUE(WaitFor("scanpipe_fields_written_total", 3, 2500ms)) << Contents(MetricsFile());
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << errors();
  samples = Metrics();
  EXPECT_EQ(samples.at("scanpipe_ready").value, 0);
  EXPECT_EQ(samples.at("scanpipe_fields_written_total").value, 3);
  // Nothing left beside it.
  EXPECT_FALSE(std::filesystem::exists(folder_ / ".scanpipe.prom.new"));
}

// Every field the device completed is read; those the rules refuse are counted apart from the written.
TEST_F(MetricsFileTest, FieldsReadAndRefusedAreCountedBesideTheWritten) {
  ScanpipeProcess run(RunWith({"--metrics", MetricsFile(), "-n", "0", "--match", "^[0-9]+$", "COM1,SCAN.TXT"}));
  ASSERT_TRUE(Ready(run));
  ASSERT_TRUE(WaitFor("scanpipe_ready", 1)) << Contents(MetricsFile());
  EXPECT_EQ(Metrics().at("scanpipe_fields_refused_total").value, 0);
  device_.Write("12\rAB\r34\rCD\r");
  ASSERT_TRUE(WaitFor("scanpipe_fields_read_total", 4)) << Contents(MetricsFile());
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 4) << errors();
  const auto samples = Metrics();
  EXPECT_EQ(samples.at("scanpipe_fields_read_total").value, 4);
  EXPECT_EQ(samples.at("scanpipe_fields_written_total").value, 2);
  EXPECT_EQ(samples.at("scanpipe_fields_refused_total").value, 2);
}

TEST_F(MetricsFileTest, WithABrokerItCountsWhatWasPublishedAcknowledgedAndWaitsInTheSpool) {
  REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto (Debian package mosquitto)");
  MosquittoBroker broker;
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/scans/line";
  ScanpipeProcess run(RunWith({"--metrics", MetricsFile(), "--publish", url, "--spool", (folder_ / "spool").string(), "-n",
                               "0", "COM1,SCAN.TXT"}));
  ASSERT_TRUE(Ready(run));
  device_.Write("F1\r");
  ASSERT_TRUE(WaitFor("scanpipe_fields_acknowledged_total", 1)) << Contents(MetricsFile());
  // One acknowledged, then two kept while the broker is away.
  broker.Stop();
  device_.Write("F2\rF3\r");
  ASSERT_TRUE(WaitFor("scanpipe_spool_entries", 2)) << Contents(MetricsFile());
  EXPECT_GT(Metrics().at("scanpipe_spool_bytes").value, 0);
  EXPECT_EQ(Metrics().at("scanpipe_fields_acknowledged_total").value, 1);
  EXPECT_EQ(Metrics().at("scanpipe_fields_written_total").value, 3);
  broker.Start();
  ASSERT_TRUE(WaitFor("scanpipe_fields_acknowledged_total", 3, 30s)) << Contents(MetricsFile());
  EXPECT_TRUE(WaitFor("scanpipe_spool_entries", 0)) << Contents(MetricsFile());
  EXPECT_GE(Metrics().at("scanpipe_fields_published_total").value, 3);
  EXPECT_EQ(Metrics().at("scanpipe_broker_reconnects_total").value, 1);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << errors();
}

// A reader that reads it whole again and again while fields keep it changing finds the old
// contents or the new, never a mix or a part.
TEST_F(MetricsFileTest, AReaderNeverFindsItTorn) {
  ScanpipeProcess run(RunWith({"--metrics", MetricsFile(), "-n", "0", "COM1,SCAN.TXT"}));
  ASSERT_TRUE(Ready(run));
  ASSERT_TRUE(WaitFor("scanpipe_ready", 1));
  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;
  std::string torn;
  std::thread reader([&] {
    while (!done) {
      std::string error;
      const std::string text = Contents(MetricsFile());
      const auto samples = ParseStrictly(text, error);
      // Cut at a line's end it would still read: whole, it always ends with these.
      if (error.empty() && (!samples.count("scanpipe_ready") || !samples.count("scanpipe_fields_written_total"))) {
        error = "lines missing: " + text;
      }
      if (!error.empty() && torn.empty()) torn = error;
      ++reads;
    }
  });
  for (int n = 0; n < 30; ++n) {
    device_.Write(std::to_string(n) + "\r");
    std::this_thread::sleep_for(120ms);
  }
  ASSERT_TRUE(WaitFor("scanpipe_fields_written_total", 30, 5s)) << Contents(MetricsFile());
  done = true;
  reader.join();
  EXPECT_EQ(torn, "");
  EXPECT_GT(reads.load(), 100);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << errors();
}

// The device as a link to a pseudo-terminal: unplugged, the terminal goes and the link with it;
// plugged in, a new one is linked.
TEST_F(MetricsFileTest, ADeviceThatGoesAndComesBackIsSeenGoneAndCountedBack) {
  const std::filesystem::path link = folder_ / "scanner";
  auto device = std::make_unique<PseudoTerminal>();
  std::filesystem::create_symlink(device->slaveName(), link);
  ScanpipeRun arguments = RunWith({"--metrics", MetricsFile(), "-r", "-n", "0", "COM1,SCAN.TXT"});
  arguments.environment["SCANPIPE_COM1"] = link.string();
  ScanpipeProcess run(arguments);
  ASSERT_TRUE(device->WaitUntilClaimed(kPromptly));
  ASSERT_TRUE(WaitFor("scanpipe_device_present", 1)) << Contents(MetricsFile());
  EXPECT_EQ(Metrics().at("scanpipe_device_reconnects_total").value, 0);
  std::filesystem::remove(link);
  device.reset();
  ASSERT_TRUE(WaitFor("scanpipe_device_present", 0)) << Contents(MetricsFile()) << errors();
  device = std::make_unique<PseudoTerminal>();
  std::filesystem::create_symlink(device->slaveName(), link);
  ASSERT_TRUE(device->WaitUntilClaimed(kPromptly)) << errors();
  ASSERT_TRUE(WaitFor("scanpipe_device_present", 1)) << Contents(MetricsFile());
  EXPECT_EQ(Metrics().at("scanpipe_device_reconnects_total").value, 1);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << errors();
}

TEST_F(MetricsFileTest, AFileThatCannotBeWrittenIsSaidOnceAndHoldsUpNoField) {
  ScanpipeProcess run(RunWith({"--metrics", (folder_ / "none" / "scanpipe.prom").string(), "-n", "2", "COM1,SCAN.TXT"}));
  ASSERT_TRUE(Ready(run));
  device_.Write("12\r34\r");
  EXPECT_EQ(run.WaitForExit(), 0) << errors();
  EXPECT_EQ(File(), "12\r\n34\r\n");
  const std::string said = errors();
  EXPECT_NE(said.find("scanpipe.prom: No such file or directory; the metrics are not written"), std::string::npos) << said;
  EXPECT_EQ(said.find("metrics are not written"), said.rfind("metrics are not written")) << said;
}

}  // namespace
}  // namespace scanpipe::testing
