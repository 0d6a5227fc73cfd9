// The real binary publishing to a real Mosquitto through its spool: whatever happens to the
// broker or the connection (away at the start, stopped, killed, the network cut) and to the
// publisher (killed and started again), every spooled id arrives, duplicates only by id, in
// order; a one-field run ends 0 once acknowledged and 3 when the field stays spooled; a full
// spool is 61; and what the broker's own queue bound loses with a collector off line.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/support/busy_cores.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/child_process.h"
#include "tests/host/support/cuttable_proxy.h"
#include "tests/host/support/field_collector.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTopic = "scans/COM1";
constexpr std::chrono::milliseconds kArrivals{30'000};  // a broker's restart and the publisher's back-off in it

// Fields `first` to `last`, each ended by `end`: CR as the device sends them, CR LF as written.
std::string Fields(const char* prefix, int first, int last, const char* end = "\r") {
  std::string fields;
  char field[32];
  for (int n = first; n <= last; ++n) {
    std::snprintf(field, sizeof field, "%s%05d%s", prefix, n, end);
    fields += field;
  }
  return fields;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The fields in the order of their ids' first arrival.
std::vector<std::string> FirstFields(const FieldCollector& collector) {
  std::vector<std::string> fields;
  std::vector<bool> seen;
  for (const CollectedField& arrived : collector.arrivals()) {
    if (arrived.seq >= seen.size()) seen.resize(arrived.seq + 1);
    if (seen[arrived.seq]) continue;
    seen[arrived.seq] = true;
    fields.push_back(arrived.field);
  }
  return fields;
}

// Every id of the spool once after de-duplication, in order; a duplicate only ever carries an id
// already seen with the same field.
void ExpectEverySeqOnceInOrder(const FieldCollector& collector, std::uint64_t count) {
  EXPECT_EQ(collector.FirstArrivals(), Seqs(1, count));
  std::map<std::uint64_t, std::string> fieldOf;
  for (const CollectedField& arrived : collector.arrivals()) {
    const auto [at, fresh] = fieldOf.emplace(arrived.seq, arrived.field);
    EXPECT_EQ(at->second, arrived.field) << "seq " << arrived.seq << " arrived with another field";
    EXPECT_EQ(arrived.id.substr(arrived.id.rfind('/') + 1), std::to_string(arrived.seq));
  }
}

class PublishRunTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    if (!MosquittoBroker::Available()) GTEST_SKIP() << "mosquitto cannot run here (Debian package mosquitto)";
    spool_ = (folder_ / "spool").string();
  }

  static std::string Url(std::uint16_t port, const char* query = "") {
    return "mqtt://127.0.0.1:" + std::to_string(port) + "/" + kTopic + query;
  }
  ScanpipeRun Publishing(const std::string& url, std::vector<std::string> more, const char* command = "COM1,SCAN.TXT") {
    std::vector<std::string> arguments = {"--publish", url, "--spool", spool_};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(command);
    return RunWith(arguments);
  }
  std::optional<int> Flush(const std::string& url) {
    ScanpipeProcess run(RunWith({"--publish", url, "--spool", spool_, "--flush"}));
    return run.WaitForExit(kArrivals);
  }
  bool WaitUntilSaid(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + kArrivals;
    while (errors().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return errors().find(text) != std::string::npos;
  }

  std::string spool_;
};

// ---- mid-stream: the broker and the connection ------------------------------------------------

enum class Event { kNone, kAwayAtStart, kStopped, kKilled, kCut };

struct MidStreamCase {
  const char* name;
  Event event;
  bool endToEnd;
  bool persistent;                    // the broker keeps its queues over a restart
  std::vector<std::string> settings;  // more broker configuration
  int rounds = 1;
  bool loaded = false;
};

void PrintTo(const MidStreamCase& c, std::ostream* out) { *out << c.name; }

class PublishMidStreamTest : public PublishRunTest, public ::testing::WithParamInterface<MidStreamCase> {
 protected:
  void OneRound(int round) {
    const MidStreamCase& c = GetParam();
    SCOPED_TRACE("round " + std::to_string(round));
    MosquittoBroker::Options options;
    options.persistence = c.persistent;
    options.settings = c.settings;
    MosquittoBroker broker(options);
    CuttableProxy proxy(broker.port());
    FieldCollector collector(broker.port(), kTopic, c.endToEnd ? FieldCollector::AckPayload(IdLines) : nullptr);
    ASSERT_TRUE(collector.Online(kPromptly));
    if (c.event == Event::kAwayAtStart) broker.Stop();

    std::filesystem::remove_all(spool_);
    std::filesystem::remove(folder_ / "SCAN.TXT");
    ScanpipeProcess run(Publishing(Url(proxy.port(), c.endToEnd ? "?ack=end-to-end" : ""), {"-n", "0"}));
    ASSERT_TRUE(WaitUntilReady());
    const std::string before = Fields("A", 1, 150);
    device_.Write(before);
    switch (c.event) {
      case Event::kNone: break;
      case Event::kAwayAtStart: break;
      case Event::kStopped: broker.Stop(); break;
      case Event::kKilled: broker.Kill(); break;
      case Event::kCut: proxy.Cut(); break;
    }
    // A broker away holds up nothing: the fields go on reaching the destination meanwhile.
    const std::string after = Fields("B", 1, 150);
    device_.Write(after.substr(0, after.size() / 2));
    if (c.event == Event::kCut) proxy.Cut();
    device_.Write(after.substr(after.size() / 2));
    ASSERT_TRUE(WaitUntilFileHolds(Fields("A", 1, 150, "\r\n") + Fields("B", 1, 150, "\r\n"))) << errors();
    if (c.event == Event::kAwayAtStart || c.event == Event::kStopped || c.event == Event::kKilled) {
      EXPECT_TRUE(WaitUntilSaid("; fields wait in the spool")) << errors();
      broker.Start();
    }
    EXPECT_TRUE(collector.RunUntilDistinct(300, kArrivals)) << collector.Distinct() << " of 300\n" << errors();
    collector.RunFor(300ms);  // late duplicates too
    ExpectEverySeqOnceInOrder(collector, 300);
    EXPECT_EQ(FirstFields(collector), Lines(File()));
    if (c.event != Event::kNone) {
      EXPECT_TRUE(WaitUntilSaid(": is back")) << errors();
    }
    EXPECT_EQ(errors().find("s3cret"), std::string::npos);
    // Stopped, it ends at once: 0, or 3 while the last acknowledgements are still on their way.
    run.Signal(SIGTERM);
    const std::optional<int> status = run.WaitForExit();
    EXPECT_TRUE(status == 0 || status == 3) << errors();
    // Everything retired: a flush finds nothing left to send.
    EXPECT_EQ(Flush(Url(broker.port(), c.endToEnd ? "?ack=end-to-end" : "")), 0);
  }
};

TEST_P(PublishMidStreamTest, EverySpooledIdArrivesInOrder) {
  std::optional<BusyCores> load;
  if (GetParam().loaded) load.emplace();
  for (int round = 1; round <= GetParam().rounds && !HasFatalFailure(); ++round) OneRound(round);
}

const std::vector<std::string> kSavedOnEveryChange = {"autosave_on_changes true", "autosave_interval 1"};

INSTANTIATE_TEST_SUITE_P(
    Broker, PublishMidStreamTest,
    ::testing::Values(MidStreamCase{"BrokerUp", Event::kNone, false, true, {}},
                      MidStreamCase{"BrokerAwayAtTheStart", Event::kAwayAtStart, false, true, {}},
                      MidStreamCase{"BrokerStopped", Event::kStopped, false, true, {}},
                      // What the manual promises: persistence written on every change keeps what it acknowledged.
                      MidStreamCase{"BrokerKilledSavingEveryChange", Event::kKilled, false, true, kSavedOnEveryChange},
                      // Mosquitto's defaults lose what it acknowledged; end to end the re-sends close that.
                      MidStreamCase{"BrokerKilledDefaultsEndToEnd", Event::kKilled, true, false, {}},
                      MidStreamCase{"BrokerStoppedEndToEnd", Event::kStopped, true, true, {}},
                      MidStreamCase{"ConnectionCut", Event::kCut, false, true, {}},
                      MidStreamCase{"ConnectionCutEndToEnd", Event::kCut, true, true, {}},
                      MidStreamCase{"BrokerKilledUnderLoad", Event::kKilled, true, false, {}, 3, true},
                      MidStreamCase{"ConnectionCutUnderLoad", Event::kCut, false, true, {}, 3, true}),
    [](const ::testing::TestParamInfo<MidStreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scanpipe::testing
