// Publishing beside a plain file destination: records a second of `-n N --publish` (every field
// spooled, synced and acknowledged by a local Mosquitto before the run ends) against `-n N` into
// the same disk, the time a field takes from the device to the collector beside the time to the
// file, and `socat | mosquitto_pub -l -q 1` publishing the same records from the same line to the
// same broker (nothing synced, timed until a subscriber has them all). The run with broker kills
// is broker_kill_run.cpp.

#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare/child.h"
#include "bench/compare/figures.h"
#include "bench/compare/numbered_records.h"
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
constexpr auto kPipelineLimit = std::chrono::seconds(60);
constexpr const char* kTopic = "bench/COM1";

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
  run.line.Write(NumberedRecords(1, kRateRecords));
  const Finished finished = WaitChild(run.pid);
  const double seconds = Milliseconds(finished.at - start) / 1000;
  return EndedWith(finished, 0) && LinesIn(folder + "/SCAN.TXT") == kRateRecords ? kRateRecords / seconds : 0;
}

// Records a second of `socat | mosquitto_pub -l -q 1` from the line to the broker, timed until
// `mosquitto_sub -C N` has every one; 0 when a program is missing or not every record arrived.
double PipelineRate(const Setting& setting, std::uint16_t port) {
  const std::string publisher = FindProgram("mosquitto_pub");
  const std::string subscriber = FindProgram("mosquitto_sub");
  if (publisher.empty() || subscriber.empty()) return 0;
  const std::string broker[] = {"-h", "127.0.0.1", "-p", std::to_string(port), "-t", kTopic, "-q", "1"};
  ChildSetup sub;
  sub.argv = {subscriber, "-C", std::to_string(kRateRecords)};
  sub.argv.insert(sub.argv.end(), std::begin(broker), std::end(broker));
  const pid_t taker = StartChild(sub);
  int pipe[2];
  if (::pipe(pipe) != 0) return 0;
  PseudoTerminal line(PseudoTerminal::Settings::kAsMade);
  // `cr`: the device's CR read as the line end mosquitto_pub splits at.
  ChildSetup copy;
  copy.argv = {setting.programs.socat, "-u", "OPEN:" + line.slaveName() + ",raw,echo=0,cr", "STDOUT"};
  copy.output = pipe[1];
  ChildSetup pub;
  pub.argv = {publisher, "-l"};
  pub.argv.insert(pub.argv.end(), std::begin(broker), std::end(broker));
  pub.input = pipe[0];
  const pid_t copier = StartChild(copy);
  const pid_t sender = StartChild(pub);
  ::close(pipe[0]);
  ::close(pipe[1]);
  double rate = 0;
  if (WaitUntilReading(taker, kLimit) && WaitUntilReading(copier, kLimit) && WaitUntilReading(sender, kLimit)) {
    std::this_thread::sleep_for(200ms);  // the subscription made before the first record
    const auto start = Clock::now();
    line.Write(NumberedRecords(1, kRateRecords));
    // A record the broker never delivers would keep the subscriber waiting for ever.
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
      while (!ended && Clock::now() - start < kPipelineLimit) std::this_thread::sleep_for(10ms);
      if (!ended) ::kill(taker, SIGKILL);
    });
    const Finished finished = WaitChild(taker);
    ended = true;
    watchdog.join();
    rate = EndedWith(finished, 0) ? kRateRecords / (Milliseconds(finished.at - start) / 1000) : 0;
  } else {
    ::kill(taker, SIGTERM);
    WaitChild(taker);
  }
  ::kill(copier, SIGTERM);
  WaitChild(copier);
  ::kill(sender, SIGTERM);
  WaitChild(sender);
  return rate;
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
    run.line.Write(NumberedRecords(n, n));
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
    // Unbounded queues: the pipeline's subscriber, slower than the publisher at moments, must
    // not have records dropped (Mosquitto's 1,000 by default).
    MosquittoBroker::Options options;
    options.settings = {"max_queued_messages 0"};
    MosquittoBroker broker(options);
    std::vector<double> plain, published, pipeline;
    for (int round = 0; round < 3; ++round) {
      plain.push_back(RecordRate(setting, folder, {}));
      std::filesystem::remove_all(folder + "/spool-rate");
      published.push_back(RecordRate(setting, folder, {"--publish", Url(broker.port()), "--spool", folder + "/spool-rate"}));
      pipeline.push_back(PipelineRate(setting, broker.port()));
    }
    const double plainRate = SpreadOf(plain).median;
    const double publishedRate = SpreadOf(published).median;
    const double pipelineRate = SpreadOf(pipeline).median;
    char added[64];
    std::snprintf(added, sizeof added, "%.1f us a record added", (1e6 / publishedRate) - (1e6 / plainRate));
    table.Add({"-n " + std::to_string(kRateRecords) + " --publish (acknowledged), disk, vs -n to a file", Rate(publishedRate),
               Rate(plainRate), plainRate > 0 && publishedRate > 0 ? Ratio(plainRate / publishedRate) : "-",
               std::string("within 2x; ").append(added),
               plainRate > 0 && publishedRate > 0 ? Met(plainRate / publishedRate <= 2) : "-"});
    table.Add({"-n " + std::to_string(kRateRecords) + " --publish vs socat | mosquitto_pub -l -q 1, same line and broker",
               Rate(publishedRate), Rate(pipelineRate), pipelineRate > 0 && publishedRate > 0 ? Ratio(pipelineRate / publishedRate) : "-",
               "ahead", pipelineRate > 0 && publishedRate > 0 ? Met(publishedRate >= pipelineRate) : "-"});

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
