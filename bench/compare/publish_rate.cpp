// Publishing beside a plain file destination: records a second of `-n N --publish` (every field
// spooled, synced and acknowledged by a local Mosquitto before the run ends) against `-n N` into
// the same disk, and the time a field takes from the device to the collector beside the time to
// the file. The run with broker kills is broker_kill_run.cpp.

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare/child.h"
#include "bench/compare/figures.h"
#include "bench/compare/statistics.h"
#include "bench/compare/table.h"
#include "tests/host/support/field_collector.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/pseudo_terminal.h"

namespace bench {

using scanpipe::testing::FieldCollector;
using scanpipe::testing::MosquittoBroker;
using scanpipe::testing::PseudoTerminal;
using namespace std::chrono_literals;

namespace {

constexpr int kRateRecords = 20'000;
constexpr int kLatencyFields = 200;
constexpr auto kLimit = std::chrono::seconds(300);
constexpr const char* kTopic = "bench/COM1";

std::string Records(int first, int last) {
  std::string text;
  char record[32];
  for (int n = first; n <= last; ++n) {
    std::snprintf(record, sizeof record, "%013d\r", n);
    text += record;
  }
  return text;
}

std::string Url(std::uint16_t port) { return "mqtt://127.0.0.1:" + std::to_string(port) + "/" + kTopic; }

std::size_t LinesIn(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

struct Run {
  PseudoTerminal line{PseudoTerminal::Settings::kAsMade};
  pid_t pid = -1;
};

void Start(Run& run, const std::string& scanpipe, const std::string& folder, std::vector<std::string> arguments) {
  ChildSetup child;
  child.argv = {scanpipe};
  child.argv.insert(child.argv.end(), arguments.begin(), arguments.end());
  child.environment = {"SCANPIPE_COM1=" + run.line.slaveName()};
  child.folder = folder;
  run.pid = StartChild(child);
}

// Records a second of a run of kRateRecords, until its end (with --publish: every field
// acknowledged); 0 when it did not end well with every record in the file.
double RecordRate(const Setting& setting, const std::string& folder, const std::vector<std::string>& more) {
  Run run;
  std::filesystem::remove(folder + "/SCAN.TXT");
  std::vector<std::string> arguments = more;
  arguments.insert(arguments.end(), {"-n", std::to_string(kRateRecords), "COM1,scan.txt"});
  Start(run, setting.programs.scanpipe, folder, arguments);
  if (!run.line.WaitForSpeed(B9600, std::chrono::duration_cast<std::chrono::milliseconds>(kLimit))) return 0;
  const auto start = Clock::now();
  run.line.Write(Records(1, kRateRecords));
  const Finished finished = WaitChild(run.pid);
  const double seconds = Milliseconds(finished.at - start) / 1000;
  return EndedWith(finished, 0) && LinesIn(folder + "/SCAN.TXT") == kRateRecords ? kRateRecords / seconds : 0;
}

// Milliseconds from the device's field to where it goes: the file's line, or the collector.
std::vector<double> FieldLatencies(const Setting& setting, const std::string& folder, FieldCollector* collector,
                                   std::uint16_t port) {
  Run run;
  std::filesystem::remove(folder + "/SCAN.TXT");
  std::vector<std::string> arguments;
  if (collector != nullptr) arguments = {"--publish", Url(port), "--spool", folder + "/spool-latency"};
  arguments.insert(arguments.end(), {"-n", "0", "COM1,scan.txt"});
  Start(run, setting.programs.scanpipe, folder, arguments);
  std::vector<double> latencies;
  if (!run.line.WaitForSpeed(B9600, 10'000ms)) return latencies;
  for (int n = 1; n <= kLatencyFields; ++n) {
    const auto start = Clock::now();
    run.line.Write(Records(n, n));
    bool arrived = false;
    if (collector != nullptr) {
      arrived = collector->RunUntilDistinct(static_cast<std::size_t>(n), 10'000ms);
    } else {
      while (!(arrived = LinesIn(folder + "/SCAN.TXT") == static_cast<std::size_t>(n)) && Clock::now() - start < 10s) {
        std::this_thread::yield();
      }
    }
    if (!arrived) break;
    latencies.push_back(Milliseconds(Clock::now() - start));
  }
  ::kill(run.pid, SIGTERM);
  WaitChild(run.pid);
  return latencies;
}

std::string Rate(double perSecond) {
  if (perSecond <= 0) return "FAILED";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f records/s", perSecond);
  return text;
}

}  // namespace

void MeasurePublishRate(const Setting& setting, Table& table) {
  if (!MosquittoBroker::Available()) {
    table.Note("publishing: mosquitto is not installed (apt-get install mosquitto), not measured");
    return;
  }
  const std::string& folder = setting.folders.disk;
  {
    MosquittoBroker broker;
    std::vector<double> plain, published;
    for (int round = 0; round < 3; ++round) {
      plain.push_back(RecordRate(setting, folder, {}));
      std::filesystem::remove_all(folder + "/spool-rate");
      published.push_back(RecordRate(setting, folder, {"--publish", Url(broker.port()), "--spool", folder + "/spool-rate"}));
    }
    const double plainRate = SpreadOf(plain).median;
    const double publishedRate = SpreadOf(published).median;
    char added[64];
    std::snprintf(added, sizeof added, "%.1f us a record added", (1e6 / publishedRate) - (1e6 / plainRate));
    table.Add({"-n " + std::to_string(kRateRecords) + " --publish (acknowledged), disk, vs -n to a file", Rate(publishedRate),
               Rate(plainRate), plainRate > 0 && publishedRate > 0 ? Ratio(plainRate / publishedRate) : "-", added, "-"});

    FieldCollector collector(broker.port(), kTopic, {}, "latency-collector");
    if (collector.Online(10'000ms)) {
      std::filesystem::remove_all(folder + "/spool-latency");
      const Spread toCollector = SpreadOf(FieldLatencies(setting, folder, &collector, broker.port()));
      const Spread toFile = SpreadOf(FieldLatencies(setting, folder, nullptr, 0));
      table.Add({"a field, device to collector (--publish) vs device to file", Ms(toCollector.median) + " (p90 " + Ms(toCollector.p90) + ")",
                 Ms(toFile.median) + " (p90 " + Ms(toFile.p90) + ")", Ratio(toCollector.median / toFile.median),
                 Ms(toCollector.median - toFile.median) + " added", "-"});
    }
  }
}

}  // namespace bench
